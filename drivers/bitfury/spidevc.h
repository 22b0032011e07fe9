// The SPI byte stream to the chip chain and the stick behind it: emitters
// that build the stream, the search for a correctly wired bridge, the bus
// reset and the full-duplex transfer in bridge-sized pieces.
#pragma once

#include "drivers/bitfury/mcp2210.h"

// Capacity of the send stream and of the receive buffer.
constexpr unsigned SPI_BUFFER_SIZE = 262144;

extern unsigned char spibuf[SPI_BUFFER_SIZE];
extern unsigned char spibuf_rx[SPI_BUFFER_SIZE];
extern unsigned spibufsz;
// The open stick; set once by the search, never released.
extern hid_device *hndZorlin;

void spi_clear_buf();
unsigned char *spi_getrxbuf();
unsigned char *spi_gettxbuf();
unsigned int spi_getbufsz();
void spi_emit_buf(const char *str, unsigned int sz);
void spi_emit_buf_reverse(const char *str, unsigned int sz);
void spi_emit_break();
void spi_emit_fsync();
void spi_emit_fasync(int n);
void spi_emit_nop(int n);
// A write of len / 4 words (1 to 32) to a chip address; nothing otherwise.
void spi_emit_data(unsigned int addr, const char *buf, unsigned int len);

bool spi_init();
bool zorlin_checkport(hid_device *handle);
void zorlin_device_off(hid_device *handle);
// 0 on success, a on any failure.
int spi_reset(int a);
// 0 on success, -1 or 247 (bus not available) on failure. The bus is reset
// first only when it is due (see spi_bus_reset_due).
int spi_txrx(const char *wrbuf, char *rdbuf, int bufsz);

// The stick passed its port check with these SPI settings in force: they
// are what the bridge holds, and the chain is reset before the next
// transfer.
void spi_bus_opened(const SPITransferSettingsDef &settings);
// The chain answered what no chip says: reset it before the next transfer.
void spi_bus_suspect();
// Whether the next transfer resets the bus first: after the stick was
// opened, after a failed or short transfer, a failed reset or a suspect
// answer, until a reset goes through.
bool spi_bus_reset_due();
