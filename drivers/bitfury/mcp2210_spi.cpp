// Bridge commands of the SPI engine: transfer settings, data transfer,
// bus status, cancel and bus release.
#include "drivers/bitfury/mcp2210.h"
#include "drivers/bitfury/mcp2210_report.h"

using mcp2210::get16;
using mcp2210::get32;
using mcp2210::put16;
using mcp2210::put32;
using mcp2210::Report;

// Byte positions of the transfer settings, the same in the volatile and the
// power-up forms, in the command and in the response.
static void put_spi_settings(Report &r, const SPITransferSettingsDef &def)
{
	// Lowest byte first: 200000 is 0x00030D40 and goes out as 40 0D 03 00.
	put32(&r[4], def.BitRate);
	// One bit per pin, GP8 in bit 0 of the second byte. 0xFFEF is sent as 0xEF and 0x01 and reads
	// back as 0x1EF, since bits above the ninth are dropped.
	r[8] = def.IdleChipSelectValue & 0xFF;
	r[9] = (def.IdleChipSelectValue >> 8) & 1;
	r[10] = def.ActiveChipSelectValue & 0xFF;
	r[11] = (def.ActiveChipSelectValue >> 8) & 1;
	put16(&r[12], def.CSToDataDelay);
	put16(&r[14], def.LastDataByteToCSDelay);
	put16(&r[16], def.SubsequentDataByteDelay);
	put16(&r[18], def.BytesPerSPITransfer);
	r[20] = def.SPIMode & 0xFF;
}

// Must keep the same offsets as put_spi_settings, because callers read the settings, change a few
// fields and write the struct back.
static void get_spi_settings(Report &r, SPITransferSettingsDef &def)
{
	def.BitRate = get32(&r[4]);
	def.IdleChipSelectValue = r[8] | (r[9] & 1) << 8;
	def.ActiveChipSelectValue = r[10] | (r[11] & 1) << 8;
	def.CSToDataDelay = get16(&r[12]);
	def.LastDataByteToCSDelay = get16(&r[14]);
	def.SubsequentDataByteDelay = get16(&r[16]);
	def.BytesPerSPITransfer = get16(&r[18]);
	def.SPIMode = r[20];
}

SPITransferSettingsDef GetSPITransferSettings(hid_device *handle, bool isVolatile)
{
	SPITransferSettingsDef def = {};
	Report cmd, resp;
	// Volatile settings use 0x41 alone, power-up settings 0x61 with sub-command 0x10.
	mcp2210::set_settings_command(cmd, isVolatile, 0x41, 0x61, 0x10);
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode == 0)
		get_spi_settings(resp, def);
	return def;
}

int SetSPITransferSettings(hid_device *handle, SPITransferSettingsDef def, bool isVolatile)
{
	Report cmd, resp;
	mcp2210::set_settings_command(cmd, isVolatile, 0x40, 0x60, 0x10);
	put_spi_settings(cmd, def);
	return mcp2210::exchange(handle, cmd, resp);
}

// Sends a single report, so at most MCP2210_SPI_DATA_MAX bytes go out and a longer request is cut.
// On failure the received count stays 0, which transfer_piece relies on.
SPIDataTransferStatusDef SPIDataTransfer(hid_device *handle, unsigned char *data, int length)
{
	SPIDataTransferStatusDef def = {};
	Report cmd, resp;
	// Comes before both uses, so the length byte and the copy agree.
	length = mcp2210::clamp_data_length(length);
	cmd[0] = 0x42;
	cmd[1] = length;
	memcpy(&cmd[4], data, length);
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode != 0)
		return def;
	// A count the report cannot hold is a broken reply, not data.
	if (resp[2] > MCP2210_SPI_DATA_MAX) {
		def.ErrorCode = MCP2210_USB_READ_FAILED;
		return def;
	}
	// The count is the bridge's own and may differ from the length sent; callers have to compare
	// them.
	def.NumberOfBytesReceived = resp[2];
	def.SPIEngineStatus = resp[3];
	memcpy(def.DataReceived, &resp[4], def.NumberOfBytesReceived);
	return def;
}

static bool transfer_unfinished(const SPIDataTransferStatusDef &status)
{
	// Bit 4 is masked out, so 0x20 and 0x30 both count as unfinished while 0x10 does not. A failed
	// exchange leaves the status at 0, which ends the caller's loop.
	return (status.SPIEngineStatus & ~0x10u) == 0x20;
}

SPIDataTransferStatusDef SPISendReceive(hid_device *handle, unsigned char *data,
					int cmdBufferLength, int dataLength)
{
	SPIDataTransferStatusDef status = SPIDataTransfer(handle, data, cmdBufferLength);
	// A dataLength of 0 or less, such as the -1 from transfer_piece, repeats the first length.
	// Each repeat sends from the start of data again, so the buffer must cover the larger of both
	// lengths.
	int again = dataLength > 0 ? dataLength : cmdBufferLength;
	for (int repeats = 0; transfer_unfinished(status); repeats++) {
		if (repeats == MCP2210_MAX_BUSY_REPEATS) {
			// Clearing the struct drops the last partial reply, so the caller sees a count of 0
			// beside the error.
			status = {};
			status.ErrorCode = MCP2210_GAVE_UP;
			break;
		}
		// Each reply replaces the one before; only the last one's bytes reach the caller.
		status = SPIDataTransfer(handle, data, again);
	}
	return status;
}

// Status query and cancel differ only in the command code and read their reply from the same
// bytes, so a cancel also returns the chip status.
static ChipStatusDef chip_status_command(hid_device *handle, unsigned char code)
{
	ChipStatusDef def = {};
	Report cmd, resp;
	cmd[0] = code;
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode == 0) {
		def.SPIBusReleaseExtReqStat = resp[2];
		def.SPIBusCurrentOwner = resp[3];
		def.AttemptedPWDAccesses = resp[4];
		def.PasswordGuessed = resp[5];
	}
	return def;
}

ChipStatusDef GetChipStatus(hid_device *handle)
{
	return chip_status_command(handle, 0x10);
}

ChipStatusDef CancelSPITransfer(hid_device *handle)
{
	return chip_status_command(handle, 0x11);
}

int RequestSPIBusRelease(hid_device *handle, unsigned char val)
{
	Report cmd, resp;
	cmd[0] = 0x80;
	cmd[1] = val;
	// Only the result code is passed on; the rest of the reply is dropped.
	return mcp2210::exchange(handle, cmd, resp);
}
