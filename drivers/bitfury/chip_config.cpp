// Constant chip data: the detection job and the configuration register
// values, and the write of one configuration register.
#include "drivers/bitfury/libbitfury.h"
#include "drivers/bitfury/spidevc.h"

// Detection job: a known header tail whose job word the chip must toggle.
chip_payload atrvec = {
	{0xb0e72d8e, 0x1dc5b862, 0xe9e7c4a6, 0x3050f1f5, 0x8a1a6b7e, 0x7ec384e8, 0x42c1c3fc,
	 0x8ed158a1},
	{0, 0, 0, 0, 0, 0, 0, 0},
	0x8a0bb7b7,
	0x33af304f,
	0x0b290c1a,
	0,
};

const unsigned char enaconf[4] = {0xc1, 0x6a, 0x59, 0xe3};
const unsigned char disconf[4] = {0, 0, 0, 0};
const unsigned char counters[16] = {0x40, 0x40, 0x04, 0x08, 0x06, 0x16, 0x04, 0x05,
				    0x3d, 0x3e, 0x40, 0x0f, 0x00, 0x04, 0x02, 0x03};

void config_reg(unsigned r, bool enable)
{
	spi_emit_data(0x7000 + 32 * r, (const char *)(enable ? enaconf : disconf), 4);
}
