// The bus reset and the full-duplex transfer of a stream, cut into pieces of
// at most 60 bytes for the bridge.
#include "drivers/bitfury/spidevc.h"

#include "drivers/bitfury/spi_failures.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

constexpr int PIN_RESET = 5;
constexpr int RESET_BYTES = 16;
constexpr unsigned char RESET_BYTE = 0x81;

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

int spi_reset(int a)
{
	if (!spi_init())
		return a;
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

static int set_piece_size(SPITransferSettingsDef ss, unsigned bytes)
{
	ss.BytesPerSPITransfer = bytes;
	int status = SetSPITransferSettings(hndZorlin, ss, true);
	if (status != 0)
		return spi_print_failure(SPI_STEP_TXRX_SET_SPI, -1,
					 "Error in spi_reset : SetSPITransferSettings = [%u].\n",
					 (unsigned)status);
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
	if (spi_reset(-1) != 0)
		return -1;

	SPITransferSettingsDef ss = GetSPITransferSettings(hndZorlin, true);
	if (ss.ErrorCode != 0)
		return spi_print_failure(SPI_STEP_TXRX_GET_SPI, -1,
					 "Error in spi_reset : GetSPITransferSettings = [%u].\n",
					 (unsigned)ss.ErrorCode);

	unsigned left = bufsz > 0 ? (unsigned)bufsz : 0;
	for (bool first = true; left >= MCP2210_SPI_DATA_MAX; first = false) {
		if (first && set_piece_size(ss, MCP2210_SPI_DATA_MAX) != 0)
			return -1;
		int result = transfer_piece(wrbuf, rdbuf, MCP2210_SPI_DATA_MAX);
		if (result != 0)
			return result;
		wrbuf += MCP2210_SPI_DATA_MAX;
		rdbuf += MCP2210_SPI_DATA_MAX;
		left -= MCP2210_SPI_DATA_MAX;
	}
	if (left > 0) {
		if (set_piece_size(ss, left) != 0)
			return -1;
		return transfer_piece(wrbuf, rdbuf, left);
	}
	return 0;
}
