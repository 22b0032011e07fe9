// Bridge commands of the GPIO pins: chip settings (pin roles, outputs,
// directions), GPIO values and directions, the interrupt pin's event count.
#include "drivers/bitfury/mcp2210.h"
#include "drivers/bitfury/mcp2210_report.h"

using mcp2210::get16;
using mcp2210::get_pin_row;
using mcp2210::put_pin_row;
using mcp2210::Report;

// Value of the access control byte (byte 18) at which the password field is copied, in both
// directions. With any other value the command's password bytes stay zero.
constexpr unsigned PASSWORD_PROTECTED = 0x40;

// Bytes 4 to 26 of the chip settings, the same in command and response.
static void put_chip_settings(Report &r, const ChipSettingsDef &def)
{
	// One byte per pin, bytes 4 to 12, of which only the low two bits are used.
	for (int pin = 0; pin < MCP2210_GPIO_COUNT; pin++)
		r[4 + pin] = def.GP[pin].PinDesignation & 0x03;
	// Outputs take bytes 13 and 14, directions 15 and 16. With only GP0 and GP6 high, byte 13 is
	// 0x41 and byte 14, which holds GP8, is 0.
	put_pin_row(&r[13], def.GP, &GPPin::GPIOOutput);
	put_pin_row(&r[15], def.GP, &GPPin::GPIODirection);
	// Wake-up sits in bit 4, the interrupt mode in bits 3 to 1 and bus release in bit 0: wake-up
	// 1, mode 2 and release 1 give 0x15.
	r[17] = (def.RemoteWakeUpEnabled & 1) << 4 |
		(def.DedicatedFunctionInterruptPinMode & 7) << 1 | (def.SPIBusReleaseMode & 1);
	r[18] = def.NVRamChipParamAccessControl & 0xFF;
	if (def.NVRamChipParamAccessControl == PASSWORD_PROTECTED)
		memcpy(&r[19], def.password, sizeof def.password);
}

// Mirrors put_chip_settings, so an offset or mask changed in one must change in the other. It runs
// only on a reply whose exchange succeeded.
static void get_chip_settings(Report &r, ChipSettingsDef &def)
{
	for (int pin = 0; pin < MCP2210_GPIO_COUNT; pin++)
		def.GP[pin].PinDesignation = r[4 + pin] & 0x03;
	get_pin_row(&r[13], def.GP, &GPPin::GPIOOutput);
	get_pin_row(&r[15], def.GP, &GPPin::GPIODirection);
	def.RemoteWakeUpEnabled = (r[17] >> 4) & 1;
	def.DedicatedFunctionInterruptPinMode = (r[17] >> 1) & 7;
	def.SPIBusReleaseMode = r[17] & 1;
	def.NVRamChipParamAccessControl = r[18];
	if (r[18] == PASSWORD_PROTECTED)
		memcpy(def.password, &r[19], sizeof def.password);
}

ChipSettingsDef GetChipSettings(hid_device *handle, bool isVolatile)
{
	ChipSettingsDef def = {};
	Report cmd, resp;
	// The volatile form is 0x20 alone; the power-up form is 0x61 with 0x20 in byte 1.
	mcp2210::set_settings_command(cmd, isVolatile, 0x20, 0x61, 0x20);
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode == 0)
		get_chip_settings(resp, def);
	return def;
}

// The command carries the settings of all nine pins at once. To change one pin, read the settings
// first, alter that pin and write everything back, as spi_reset does.
int SetChipSettings(hid_device *handle, ChipSettingsDef def, bool isVolatile)
{
	Report cmd, resp;
	mcp2210::set_settings_command(cmd, isVolatile, 0x21, 0x60, 0x20);
	put_chip_settings(cmd, def);
	return mcp2210::exchange(handle, cmd, resp);
}

// Field is a pointer to a GPPin member, which lets direction and value share one reader. Only that
// member is filled; the others stay zero.
template <typename Field>
static GPPinDef get_pin_bits(hid_device *handle, unsigned char code, Field field)
{
	GPPinDef def = {};
	Report cmd, resp;
	cmd[0] = code;
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	if (def.ErrorCode == 0)
		get_pin_row(&resp[4], def.GP, field);
	return def;
}

template <typename Field>
static int set_pin_bits(hid_device *handle, unsigned char code, const GPPinDef &def, Field field)
{
	Report cmd, resp;
	cmd[0] = code;
	// All nine bits are sent, so def must hold the wanted state of the pins that should not change
	// too.
	put_pin_row(&cmd[4], def.GP, field);
	return mcp2210::exchange(handle, cmd, resp);
}

GPPinDef GetGPIOPinDirection(hid_device *handle)
{
	return get_pin_bits(handle, 0x33, &GPPin::GPIODirection);
}

int SetGPIOPinDirection(hid_device *handle, GPPinDef def)
{
	return set_pin_bits(handle, 0x32, def, &GPPin::GPIODirection);
}

GPPinDef GetGPIOPinValue(hid_device *handle)
{
	// GPIOOutput holds the level read here, also for a pin set as input; the clock check reads GP5
	// this way.
	return get_pin_bits(handle, 0x31, &GPPin::GPIOOutput);
}

int SetGPIOPinVal(hid_device *handle, GPPinDef def)
{
	return set_pin_bits(handle, 0x30, def, &GPPin::GPIOOutput);
}

ExternalInterruptPinStatusDef GetNumOfEventsFromInterruptPin(hid_device *handle,
							     unsigned char resetCounter)
{
	ExternalInterruptPinStatusDef def = {};
	Report cmd, resp;
	cmd[0] = 0x12;
	cmd[1] = resetCounter;
	def.ErrorCode = mcp2210::exchange(handle, cmd, resp);
	// A count of 0 may also mean a failed exchange, so look at ErrorCode first.
	if (def.ErrorCode == 0)
		def.InterruptEventCounter = get16(&resp[4]);
	return def;
}
