// Sending one chip its job and reading the chip's reply from the receive
// buffer.
#include "drivers/bitfury/chip_stream.h"

#include "drivers/bitfury/spi_failures.h"
#include "drivers/bitfury/spidevc.h"

#include <string.h>

namespace bitfury
{

// Break and header bytes in front of the job data on the wire.
constexpr int JOB_DATA_OFFSET = 4;

int send_job(int n, const chip_payload *job)
{
	spi_failure_chip(n);
	spi_clear_buf();
	spi_emit_break();
	spi_emit_fasync(n);
	spi_emit_data(0x3000, (const char *)job, CHIP_JOB_BYTES);
	return spi_txrx((const char *)spi_gettxbuf(), (char *)spi_getrxbuf(), spi_getbufsz());
}

void read_reply(int n, uint32_t reply[CHIP_REPLY_WORDS])
{
	memcpy(reply, spi_getrxbuf() + JOB_DATA_OFFSET + n, CHIP_REPLY_WORDS * sizeof(uint32_t));
}

} // namespace bitfury
