// Command library for the MCP2210 USB-HID-to-SPI bridge: one call per bridge
// command, each turning a 64-byte response report into a plain record, plus
// listing, opening and closing bridges.
#pragma once

#include <hidapi/hidapi.h>
#include <stdint.h>
#include <wchar.h>

// The bridge's USB identity.
constexpr unsigned short MCP2210_VID = 0x04D8;
constexpr unsigned short MCP2210_PID = 0x00DE;

// Size of one command or response report (the write adds a report ID byte).
constexpr int MCP2210_REPORT_SIZE = 64;
// Data bytes one SPI data transfer report carries at most.
constexpr int MCP2210_SPI_DATA_MAX = 60;

// Exchange results besides the bridge's own status byte.
constexpr int MCP2210_GAVE_UP = -1; // no reply in time, or busy past the bound
constexpr int MCP2210_USB_WRITE_FAILED = -2;
constexpr int MCP2210_USB_READ_FAILED = -3; // also a reply that makes no sense
constexpr int MCP2210_SPI_BUS_UNAVAILABLE = 0xF7;
constexpr int MCP2210_SPI_IN_PROGRESS = 0xF8;

// Bounds on waiting for the bridge, so a stalled or unplugged bridge never
// holds a caller for long: each read waits at most MCP2210_READ_TIMEOUT_MS and
// a command reads at most MCP2210_MAX_EMPTY_READS times (empty reads and late
// answers to earlier commands alike) before it gives up; a transfer
// the bridge keeps reporting busy or unfinished is repeated at most
// MCP2210_MAX_BUSY_REPEATS times.
constexpr int MCP2210_READ_TIMEOUT_MS = 100;
constexpr int MCP2210_MAX_EMPTY_READS = 10;
constexpr int MCP2210_MAX_BUSY_REPEATS = 1000;

constexpr int MCP2210_GPIO_COUNT = 9;

struct GPPin {
	unsigned PinDesignation; // 0 GPIO, 1 dedicated function, 2 alternate function
	unsigned GPIOOutput;     // output value, or the level GetGPIOPinValue read
	unsigned GPIODirection;  // 0 output, 1 input
};

struct GPPinDef {
	GPPin GP[MCP2210_GPIO_COUNT];
	int ErrorCode;
};

struct SPITransferSettingsDef {
	unsigned BitRate;
	unsigned IdleChipSelectValue;   // 9 bits, bit i = GPi
	unsigned ActiveChipSelectValue; // 9 bits
	unsigned CSToDataDelay;
	unsigned LastDataByteToCSDelay;
	unsigned SubsequentDataByteDelay;
	unsigned BytesPerSPITransfer;
	unsigned SPIMode;
	int ErrorCode;
};

struct ChipSettingsDef {
	GPPin GP[MCP2210_GPIO_COUNT];
	unsigned RemoteWakeUpEnabled;
	unsigned DedicatedFunctionInterruptPinMode;
	unsigned SPIBusReleaseMode;
	unsigned NVRamChipParamAccessControl; // 0x40: password protected
	char password[8];
	int ErrorCode;
};

struct USBKeyParametersDef {
	unsigned VID;
	unsigned PID;
	unsigned HostPowered;
	unsigned SelfPowered;
	unsigned RemoteWakeupCapable;
	unsigned RequestedCurrentAmountFromHost; // mA
	int ErrorCode;
};

struct ManufacturerProductNameDef {
	unsigned USBStringDescriptorLength;
	unsigned USBStringDescriptorID;
	char ManufacturerProductName[59];
	int ErrorCode;
};

struct ChipStatusDef {
	unsigned SPIBusReleaseExtReqStat;
	unsigned SPIBusCurrentOwner;
	unsigned AttemptedPWDAccesses;
	unsigned PasswordGuessed;
	int ErrorCode;
};

struct SPIDataTransferStatusDef {
	unsigned NumberOfBytesReceived;
	unsigned SPIEngineStatus;
	uint8_t DataReceived[MCP2210_SPI_DATA_MAX];
	int ErrorCode;
};

struct ExternalInterruptPinStatusDef {
	unsigned InterruptEventCounter;
	int ErrorCode;
};

// One command report out, one response report in; the bridge's status byte,
// or MCP2210_GAVE_UP / MCP2210_USB_WRITE_FAILED / MCP2210_USB_READ_FAILED.
int SendUSBCmd(hid_device *handle, unsigned char *cmdBuf, unsigned char *responseBuf);

SPITransferSettingsDef GetSPITransferSettings(hid_device *handle, bool isVolatile);
int SetSPITransferSettings(hid_device *handle, SPITransferSettingsDef def, bool isVolatile);
ChipSettingsDef GetChipSettings(hid_device *handle, bool isVolatile);
int SetChipSettings(hid_device *handle, ChipSettingsDef def, bool isVolatile);
USBKeyParametersDef GetUSBKeyParameters(hid_device *handle);
int SetUSBKeyParameters(hid_device *handle, USBKeyParametersDef def);
ManufacturerProductNameDef GetManufacturerProductName(hid_device *handle, unsigned int subCmdCode);
int SetManufacturerProductName(hid_device *handle, unsigned int subCmdCode,
			       ManufacturerProductNameDef def);
int SendAccessPassword(hid_device *handle, char *pwd, int pwdLength);
int ReadEEPROM(hid_device *handle, unsigned char addr, unsigned char *val);
int WriteEEPROM(hid_device *handle, unsigned char addr, unsigned char val);
int RequestSPIBusRelease(hid_device *handle, unsigned char val);
ChipStatusDef GetChipStatus(hid_device *handle);
ChipStatusDef CancelSPITransfer(hid_device *handle);
SPIDataTransferStatusDef SPIDataTransfer(hid_device *handle, unsigned char *data, int length);
ExternalInterruptPinStatusDef GetNumOfEventsFromInterruptPin(hid_device *handle,
							     unsigned char resetCounter);
GPPinDef GetGPIOPinDirection(hid_device *handle);
int SetGPIOPinDirection(hid_device *handle, GPPinDef def);
GPPinDef GetGPIOPinValue(hid_device *handle);
int SetGPIOPinVal(hid_device *handle, GPPinDef def);

// Sends cmdBufferLength bytes, then repeats while the bridge reports the SPI
// transfer started but unfinished: dataLength bytes when positive, else the
// whole command again.
SPIDataTransferStatusDef SPISendReceive(hid_device *handle, unsigned char *data,
					int cmdBufferLength, int dataLength);

// Bridges with the MCP2210 identity; free the list with hid_free_enumeration.
hid_device_info *EnumerateMCP2210();
hid_device *InitMCP2210(unsigned short vid, unsigned short pid, wchar_t *serialNumber);
hid_device *InitMCP2210(wchar_t *serialNumber);
hid_device *InitMCP2210();
// Opens the bridge an enumeration entry names by its path, so bridges with
// equal or missing serial numbers can each be reached.
hid_device *InitMCP2210(const char *path);
void ReleaseMCP2210(hid_device *handle);
