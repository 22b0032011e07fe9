// Bridge commands of its non-volatile memory: USB key parameters, the
// manufacturer and product names, the access password and the EEPROM.
#include "drivers/bitfury/mcp2210.h"
#include "drivers/bitfury/mcp2210_report.h"

using mcp2210::get16;
using mcp2210::put16;
using mcp2210::Report;

// Name bytes a report carries after its six header bytes.
constexpr unsigned NAME_BYTES_MAX = 58;

// The struct starts zeroed and is filled only when the exchange returned 0, so after a failure
// ErrorCode is its only meaningful field. The reply holds these values at other offsets than the
// command in SetUSBKeyParameters, so the two functions cannot share one byte layout.
USBKeyParametersDef GetUSBKeyParameters(hid_device *handle)
{
	USBKeyParametersDef def = {};
	Report cmd, resp;
	cmd[0] = 0x61;
	cmd[1] = 0x30;
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode == 0) {
		def.VID = get16(&resp[12]);
		def.PID = get16(&resp[14]);
		def.HostPowered = (resp[29] >> 7) & 1;
		def.SelfPowered = (resp[29] >> 6) & 1;
		def.RemoteWakeupCapable = (resp[29] >> 5) & 1;
		// The byte holds half the current: 50 is returned as 100.
		def.RequestedCurrentAmountFromHost = resp[30] * 2u;
	}
	return def;
}

int SetUSBKeyParameters(hid_device *handle, USBKeyParametersDef def)
{
	Report cmd, resp;
	cmd[0] = 0x60;
	cmd[1] = 0x30;
	put16(&cmd[4], def.VID);
	put16(&cmd[6], def.PID);
	// Each flag is cut to one bit before its shift, so a stray value cannot spill into its
	// neighbour. Host powered with remote wakeup gives 0x80 | 0x20 = 0xA0.
	cmd[8] = (def.HostPowered & 1) << 7 | (def.SelfPowered & 1) << 6 |
		 (def.RemoteWakeupCapable & 1) << 5;
	// Halving drops an odd unit: 101 is sent as 50 and reads back as 100.
	cmd[9] = (def.RequestedCurrentAmountFromHost / 2) & 0xFF;
	return mcp2210::exchange(handle, cmd, resp);
}

ManufacturerProductNameDef GetManufacturerProductName(hid_device *handle, unsigned int subCmdCode)
{
	ManufacturerProductNameDef def = {};
	Report cmd, resp;
	cmd[0] = 0x61;
	cmd[1] = subCmdCode & 0xFF;
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode == 0) {
		def.USBStringDescriptorLength = resp[4];
		def.USBStringDescriptorID = resp[5];
		// The length comes from the device, so it is capped before the copy: six header bytes and
		// 58 name bytes fill the 64-byte report exactly. USBStringDescriptorLength keeps the
		// uncapped value.
		unsigned len = resp[4] < NAME_BYTES_MAX ? resp[4] : NAME_BYTES_MAX;
		memcpy(def.ManufacturerProductName, &resp[6], len);
	}
	return def;
}

int SetManufacturerProductName(hid_device *handle, unsigned int subCmdCode,
			       ManufacturerProductNameDef def)
{
	Report cmd, resp;
	unsigned len = def.USBStringDescriptorLength < NAME_BYTES_MAX
			       ? def.USBStringDescriptorLength
			       : NAME_BYTES_MAX;
	cmd[0] = 0x60;
	cmd[1] = subCmdCode & 0xFF;
	cmd[4] = def.USBStringDescriptorLength & 0xFF;
	// This is the USB descriptor type of a string; the USBStringDescriptorID passed in def is not
	// used.
	cmd[5] = 0x03;
	memcpy(&cmd[6], def.ManufacturerProductName, len);
	return mcp2210::exchange(handle, cmd, resp);
}

int SendAccessPassword(hid_device *handle, char *pwd, int pwdLength)
{
	Report cmd, resp;
	// A negative length becomes 0 and a long one is cut, so the copy stays inside the report;
	// bytes after the password remain zero.
	pwdLength = mcp2210::clamp_data_length(pwdLength);
	cmd[0] = 0x70;
	memcpy(&cmd[4], pwd, pwdLength);
	return mcp2210::exchange(handle, cmd, resp);
}

int ReadEEPROM(hid_device *handle, unsigned char addr, unsigned char *val)
{
	Report cmd, resp;
	cmd[0] = 0x50;
	cmd[1] = addr;
	// Every failure becomes this one code, whatever the exchange returned, and *val is left
	// untouched. WriteEEPROM passes the exchange's own result on instead.
	if (mcp2210::exchange(handle, cmd, resp) != 0)
		return MCP2210_USB_READ_FAILED;
	*val = resp[3];
	return 0;
}

int WriteEEPROM(hid_device *handle, unsigned char addr, unsigned char val)
{
	Report cmd, resp;
	cmd[0] = 0x51;
	cmd[1] = addr;
	cmd[2] = val;
	return mcp2210::exchange(handle, cmd, resp);
}
