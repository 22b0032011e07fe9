// Finding the stick: the first MCP2210 bridge whose pins answer as the
// stick's wiring should, set up for the chain and kept open for the run.
#include "drivers/bitfury/spidevc.h"

#include "support/logging.h"

#include <limits.h>
#include <stdio.h>
#include <wchar.h>

hid_device *hndZorlin;

// The stick's pins: GP0 and GP6 drive the chain, GP4 is the chip select and
// GP5 reads back the clock line the port check toggles.
constexpr int PIN_POWER = 0;
constexpr int PIN_CHIP_SELECT = 4;
constexpr int PIN_SENSE = 5;
constexpr int PIN_ENABLE = 6;

constexpr unsigned STICK_BIT_RATE = 200000;
constexpr unsigned CS_IDLE = 0xFFFF;
constexpr unsigned CS_ACTIVE = 0xFFEF; // GP4 low while a transfer runs

// Through the logger, so the line is stamped and starts on its own line.
static bool report_failure(const char *what, int code)
{
	applog(LOG_LEVEL_ERROR, "Error in %s [%u].", what, (unsigned)code);
	return false;
}

static bool set_stick_pins(hid_device *handle)
{
	ChipSettingsDef cs = GetChipSettings(handle, true);
	if (cs.ErrorCode != 0)
		return report_failure("GetChipSettings", cs.ErrorCode);
	for (GPPin &pin : cs.GP)
		pin = {0, 0, 1};
	cs.GP[PIN_POWER] = {0, 1, 0};
	cs.GP[PIN_ENABLE] = {0, 1, 0};
	cs.GP[PIN_CHIP_SELECT].PinDesignation = 1;
	cs.GP[PIN_CHIP_SELECT].GPIODirection = 0;
	int status = SetChipSettings(handle, cs, true);
	if (status != 0)
		return report_failure("SetChipSettings", status);
	return true;
}

// The stick's SPI settings in the given mode, one byte per transfer.
static SPITransferSettingsDef stick_settings(SPITransferSettingsDef ss, unsigned mode)
{
	ss.BitRate = STICK_BIT_RATE;
	ss.IdleChipSelectValue = CS_IDLE;
	ss.ActiveChipSelectValue = CS_ACTIVE;
	ss.CSToDataDelay = 0;
	ss.LastDataByteToCSDelay = 0;
	ss.SubsequentDataByteDelay = 0;
	ss.BytesPerSPITransfer = 1;
	ss.SPIMode = mode;
	return ss;
}

// Clocks one byte out in the given SPI mode and checks the level GP5 reads
// afterwards: the clock's idle level when the stick is wired right.
static bool check_clock_level(hid_device *handle, SPITransferSettingsDef ss, unsigned mode,
			      unsigned expected)
{
	ss = stick_settings(ss, mode);
	int status = SetSPITransferSettings(handle, ss, true);
	if (status != 0)
		return report_failure("SetSPITransferSettings", status);
	unsigned char zero = 0x00;
	SPIDataTransferStatusDef sent = SPISendReceive(handle, &zero, 1, 1);
	if (sent.ErrorCode != 0)
		return report_failure("SPISendReceive", sent.ErrorCode);
	GPPinDef pins = GetGPIOPinValue(handle);
	if (pins.ErrorCode != 0)
		return report_failure("GetGPIOPinValue", pins.ErrorCode);
	if (pins.GP[PIN_SENSE].GPIOOutput != expected) {
		applog(LOG_LEVEL_ERROR, "Error : Expected reading pin value %u but read [%u].",
		       expected, pins.GP[PIN_SENSE].GPIOOutput);
		return false;
	}
	return true;
}

bool zorlin_checkport(hid_device *handle)
{
	if (!set_stick_pins(handle))
		return false;
	SPITransferSettingsDef ss = GetSPITransferSettings(handle, true);
	if (ss.ErrorCode != 0)
		return report_failure("GetSPITransferSettings", ss.ErrorCode);
	if (!check_clock_level(handle, ss, 0, 0) || !check_clock_level(handle, ss, 2, 1) ||
	    !check_clock_level(handle, ss, 0, 0))
		return false;
	spi_bus_opened(stick_settings(ss, 0));
	return true;
}

void zorlin_device_off(hid_device *handle)
{
	ChipSettingsDef cs = GetChipSettings(handle, true);
	if (cs.ErrorCode != 0) {
		report_failure("GetChipSettings", cs.ErrorCode);
		return;
	}
	cs.GP[PIN_POWER].GPIOOutput = 0;
	cs.GP[PIN_ENABLE].GPIOOutput = 0;
	cs.GP[PIN_SENSE].GPIODirection = 1;
	SetChipSettings(handle, cs, true);
}

// The serial number as a narrow text, converted as "%ls" converts it;
// standard output stays byte oriented. A character the locale cannot
// convert is printed as '?' (the whole "%ls" conversion would fail and
// print nothing).
static void print_serial(const wchar_t *serial)
{
	char text[256];
	size_t len = 0;
	mbstate_t state = {};
	for (size_t i = 0; serial && serial[i] && len + MB_LEN_MAX < sizeof text; i++) {
		size_t bytes = wcrtomb(text + len, serial[i], &state);
		if (bytes == (size_t)-1) {
			text[len] = '?';
			bytes = 1;
			state = {};
		}
		len += bytes;
	}
	text[len] = '\0';
	fputs(text, stdout);
}

static void search_stick()
{
	hid_device_info *list = EnumerateMCP2210();
	int number = 1;
	for (hid_device_info *dev = list; dev && !hndZorlin; dev = dev->next, number++) {
		printf("Testing device %d : SERIAL=", number);
		print_serial(dev->serial_number);
		printf(",  Path=[%s]\r\n", dev->path ? dev->path : "");
		fflush(stdout);
		hid_device *handle = InitMCP2210(dev->path);
		if (!handle)
			continue;
		if (zorlin_checkport(handle))
			hndZorlin = handle;
		else
			ReleaseMCP2210(handle);
	}
	hid_free_enumeration(list);
}

bool spi_init()
{
	if (!hndZorlin)
		search_stick();
	return hndZorlin != nullptr;
}
