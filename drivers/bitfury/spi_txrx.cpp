// The bus reset and the full-duplex transfer of a stream, cut into pieces of
// at most 60 bytes for the bridge.
//
// The bridge keeps the SPI settings it was last given, so they are written
// only when a piece needs another size, and read back only when a failure
// has left them unknown. The chain needs a bus reset only when its stream
// parsers may be out of step: after the port check (its test bytes reach
// the chain, one of them in another SPI mode) and after a transfer that
// failed or came back short, which may have cut a command in half. A
// stream that went out whole leaves every chip at a command boundary, and
// the next stream begins with a break, so a reset in front of it changes
// nothing for the chips; it would only cost twenty bridge commands.
#include "drivers/bitfury/spidevc.h"

#include "drivers/bitfury/spi_failures.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

constexpr int PIN_RESET = 5;
constexpr int RESET_BYTES = 16;
constexpr unsigned char RESET_BYTE = 0x81;

// The bridge's SPI settings as the stick layer last wrote or read them, and
// whether the chain must be reset before the next transfer. Used by the
// main thread during detection and by the mining thread afterwards.
static SPITransferSettingsDef bus_settings;
static bool bus_settings_known;
static bool bus_needs_reset = true;

void spi_bus_opened(const SPITransferSettingsDef &settings)
{
	bus_settings = settings;
	bus_settings_known = true;
	bus_needs_reset = true;
}

void spi_bus_suspect()
{
	bus_needs_reset = true;
}

bool spi_bus_reset_due()
{
	return bus_needs_reset;
}

// A report the bridge answers busy did not get through: it is sent again,
// a bounded number of times.
static SPIDataTransferStatusDef send_until_taken(unsigned char *data, int len, int dataLength)
{
	SPIDataTransferStatusDef got = SPISendReceive(hndZorlin, data, len, dataLength);
	for (int repeats = 0;
	     got.ErrorCode == MCP2210_SPI_IN_PROGRESS && repeats < MCP2210_MAX_BUSY_REPEATS;
	     repeats++)
		got = SPISendReceive(hndZorlin, data, len, dataLength);
	return got;
}

// The reset proper; the caller keeps the bus state.
static int reset_bus(int a)
{
	// A failed read leaves nothing fit to write back. Every step says
	// when it fails: a stick that stops answering mostly fails here first.
	ChipSettingsDef cs = GetChipSettings(hndZorlin, true);
	if (cs.ErrorCode != 0)
		return spi_print_failure(SPI_STEP_RESET_GET_CHIP, a,
					 "Error in spi_reset : GetChipSettings = [%u].\n",
					 (unsigned)cs.ErrorCode);
	cs.GP[PIN_RESET] = {0, 1, 0};
	int status = SetChipSettings(hndZorlin, cs, true);
	if (status != 0)
		return spi_print_failure(SPI_STEP_RESET_DRIVE_GP5, a,
					 "Error in spi_reset : SetChipSettings = [%u].\n",
					 (unsigned)status);

	SPITransferSettingsDef ss = GetSPITransferSettings(hndZorlin, true);
	if (ss.ErrorCode != 0)
		return spi_print_failure(SPI_STEP_RESET_GET_SPI, a,
					 "Error in spi_reset : GetSPITransferSettings = [%u].\n",
					 (unsigned)ss.ErrorCode);
	ss.BytesPerSPITransfer = 1;
	status = SetSPITransferSettings(hndZorlin, ss, true);
	if (status != 0)
		return spi_print_failure(SPI_STEP_RESET_SET_SPI, a,
					 "Error in spi_reset : SetSPITransferSettings = [%u].\n",
					 (unsigned)status);
	bus_settings = ss;
	bus_settings_known = true;

	for (int i = 0; i < RESET_BYTES; i++) {
		unsigned char byte = RESET_BYTE;
		SPIDataTransferStatusDef sent = send_until_taken(&byte, 1, 1);
		if (sent.ErrorCode != 0)
			return spi_print_failure(SPI_STEP_RESET_BYTE, a,
						 "Error in spi_reset : SPISendReceive = [%u].\n",
						 (unsigned)sent.ErrorCode);
	}

	cs.GP[PIN_RESET].GPIODirection = 1;
	status = SetChipSettings(hndZorlin, cs, true);
	if (status != 0)
		return spi_print_failure(SPI_STEP_RESET_RELEASE_GP5, a,
					 "Error in spi_reset : SetChipSettings = [%u].\n",
					 (unsigned)status);
	return 0;
}

int spi_reset(int a)
{
	if (!spi_init())
		return a;
	// Until the reset is through, what the bridge holds is not known.
	bus_settings_known = false;
	bus_needs_reset = true;
	if (reset_bus(a) != 0)
		return a;
	bus_needs_reset = false;
	return 0;
}

// One piece of a transfer, sent again while the bridge has not taken it.
// 0 when `len` bytes came back into rdbuf, else the transfer's failure.
static int transfer_piece(const char *wrbuf, char *rdbuf, unsigned len)
{
	unsigned char piece[MCP2210_SPI_DATA_MAX];
	memcpy(piece, wrbuf, len);
	SPIDataTransferStatusDef got = send_until_taken(piece, len, -1);
	if (got.ErrorCode == MCP2210_SPI_BUS_UNAVAILABLE)
		return spi_print_failure(SPI_STEP_TXRX_BUS, MCP2210_SPI_BUS_UNAVAILABLE,
					 "Failed to transfer data [error=%u].\r\n",
					 (unsigned)MCP2210_SPI_BUS_UNAVAILABLE);
	// A failed exchange leaves the count at 0, so it fails here as well.
	if (got.ErrorCode != 0 || got.NumberOfBytesReceived != len) {
		if (len == MCP2210_SPI_DATA_MAX)
			return spi_print_failure(
				SPI_STEP_TXRX_COUNT, -1,
				"Failed to transfer data [expecting 60 bytes, got %u].\r\n",
				(unsigned)got.NumberOfBytesReceived);
		return spi_print_failure(
			SPI_STEP_TXRX_COUNT, -1,
			"Failed to transfer data [expecting %u bytes, got %u].\r\n", len,
			(unsigned)got.NumberOfBytesReceived);
	}
	memcpy(rdbuf, got.DataReceived, len);
	return 0;
}

// Each piece is one SPI transaction of the bytes per transfer in force.
static int set_piece_size(unsigned bytes)
{
	if (bus_settings.BytesPerSPITransfer == bytes)
		return 0;
	SPITransferSettingsDef ss = bus_settings;
	ss.BytesPerSPITransfer = bytes;
	int status = SetSPITransferSettings(hndZorlin, ss, true);
	if (status != 0) {
		bus_settings_known = false;
		return spi_print_failure(SPI_STEP_TXRX_SET_SPI, -1,
					 "Error in spi_reset : SetSPITransferSettings = [%u].\n",
					 (unsigned)status);
	}
	bus_settings = ss;
	return 0;
}

static int read_bus_settings()
{
	SPITransferSettingsDef ss = GetSPITransferSettings(hndZorlin, true);
	if (ss.ErrorCode != 0)
		return spi_print_failure(SPI_STEP_TXRX_GET_SPI, -1,
					 "Error in spi_reset : GetSPITransferSettings = [%u].\n",
					 (unsigned)ss.ErrorCode);
	bus_settings = ss;
	bus_settings_known = true;
	return 0;
}

// The stream in the fewest pieces the bridge allows, as even as they come
// and the smaller ones first: the size only grows within a stream, and the
// next stream, one byte longer for the next chip, mostly starts at the size
// this one ended with, so the settings change about once every two streams.
static int transfer_stream(const char *wrbuf, char *rdbuf, unsigned len)
{
	unsigned pieces = (len + MCP2210_SPI_DATA_MAX - 1) / MCP2210_SPI_DATA_MAX;
	for (; pieces > 0; pieces--) {
		unsigned size = len / pieces;
		int result = set_piece_size(size);
		if (result == 0)
			result = transfer_piece(wrbuf, rdbuf, size);
		if (result != 0)
			return result;
		wrbuf += size;
		rdbuf += size;
		len -= size;
	}
	return 0;
}

int spi_txrx(const char *wrbuf, char *rdbuf, int bufsz)
{
	if (!hndZorlin) {
		spi_init();
		printf("Error in spi_txrx : handle is NULL! This function should never have been called without an "
		       "initialized device!\n");
		fflush(stdout);
		exit(1);
	}
	// Data clocked after a reset that stopped half way (GP5 perhaps still
	// driven) does not reach the chips: the transfer has failed.
	if (bus_needs_reset && spi_reset(-1) != 0)
		return -1;
	if (!bus_settings_known && read_bus_settings() != 0)
		return -1;
	int result = transfer_stream(wrbuf, rdbuf, bufsz > 0 ? (unsigned)bufsz : 0);
	// What went out may have stopped in the middle of a command.
	if (result != 0)
		bus_needs_reset = true;
	return result;
}
