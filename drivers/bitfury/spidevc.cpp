// The process-wide SPI send stream and receive buffer and the emitters that
// append chain commands to the stream.
#include "drivers/bitfury/spidevc.h"

#include "drivers/bitfury/bitrev.h"

#include <string.h>

unsigned char spibuf[SPI_BUFFER_SIZE];
unsigned char spibuf_rx[SPI_BUFFER_SIZE];
unsigned spibufsz;

// Keeps one byte of the buffer spare, as the stream has always done.
static bool stream_has_room(unsigned int sz)
{
	return (size_t)spibufsz + sz < SPI_BUFFER_SIZE;
}

void spi_clear_buf()
{
	spibufsz = 0;
}

unsigned char *spi_getrxbuf()
{
	return spibuf_rx;
}

unsigned char *spi_gettxbuf()
{
	return spibuf;
}

unsigned int spi_getbufsz()
{
	return spibufsz;
}

void spi_emit_buf(const char *str, unsigned int sz)
{
	if (!stream_has_room(sz))
		return;
	memcpy(spibuf + spibufsz, str, sz);
	spibufsz += sz;
}

void spi_emit_buf_reverse(const char *str, unsigned int sz)
{
	if (!stream_has_room(sz))
		return;
	for (unsigned int i = 0; i < sz; i++)
		spibuf[spibufsz + i] = bit_reverse((uint8_t)str[i]);
	spibufsz += sz;
}

static void emit_repeated(char byte, int n)
{
	for (int i = 0; i < n; i++)
		spi_emit_buf(&byte, 1);
}

void spi_emit_break()
{
	emit_repeated(0x04, 1);
}

void spi_emit_fsync()
{
	emit_repeated(0x06, 1);
}

void spi_emit_fasync(int n)
{
	emit_repeated(0x05, n);
}

void spi_emit_nop(int n)
{
	emit_repeated(0x00, n);
}

void spi_emit_data(unsigned int addr, const char *buf, unsigned int len)
{
	if (len < 4 || len > 128)
		return;
	unsigned int words = len / 4;
	char header[3] = {(char)(0xE0 | (words - 1)), (char)((addr >> 8) & 0xFF),
			  (char)(addr & 0xFF)};
	spi_emit_buf(header, sizeof header);
	spi_emit_buf_reverse(buf, words * 4);
}
