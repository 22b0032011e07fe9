// Byte packing shared by the bridge commands: little-endian numbers and the
// GP0..GP8 bit rows of the command and response reports.
#pragma once

#include "drivers/bitfury/mcp2210.h"

#include <string.h>

namespace mcp2210
{

struct Report {
	unsigned char bytes[MCP2210_REPORT_SIZE];
	Report()
	{
		memset(bytes, 0, sizeof bytes);
	}
	unsigned char &operator[](int i)
	{
		return bytes[i];
	}
};

inline unsigned get16(const unsigned char *p)
{
	return p[0] | (unsigned)p[1] << 8;
}
inline unsigned get32(const unsigned char *p)
{
	return get16(p) | get16(p + 2) << 16;
}
inline void put16(unsigned char *p, unsigned v)
{
	p[0] = v & 0xFF;
	p[1] = (v >> 8) & 0xFF;
}
inline void put32(unsigned char *p, unsigned v)
{
	put16(p, v & 0xFFFF);
	put16(p + 2, v >> 16);
}

// A row of nine pin bits: GP0..GP7 in the first byte, GP8 in bit 0 of the next.
inline unsigned get_pin_bit(const unsigned char *row, int pin)
{
	return pin < 8 ? (row[0] >> pin) & 1 : row[1] & 1;
}
template <typename Field> void put_pin_row(unsigned char *row, const GPPin *pins, Field field)
{
	row[0] = 0;
	for (int pin = 0; pin < 8; pin++)
		row[0] |= (pins[pin].*field & 1) << pin;
	row[1] = pins[8].*field & 1;
}
template <typename Field> void get_pin_row(const unsigned char *row, GPPin *pins, Field field)
{
	for (int pin = 0; pin < MCP2210_GPIO_COUNT; pin++)
		pins[pin].*field = get_pin_bit(row, pin);
}

// The command code of a settings command: its volatile form, or the
// power-up form with its sub-command in byte 1.
inline void set_settings_command(Report &cmd, bool isVolatile, unsigned char volatileCode,
				 unsigned char nvramCode, unsigned char subCmd)
{
	cmd[0] = isVolatile ? volatileCode : nvramCode;
	if (!isVolatile)
		cmd[1] = subCmd;
}

// Data bytes a command may carry from byte 4 on.
inline int clamp_data_length(int length)
{
	return length < 0 ? 0 : length > MCP2210_SPI_DATA_MAX ? MCP2210_SPI_DATA_MAX : length;
}

// One exchange: the command code and sub-command (byte 1) are set, the
// response is read into resp; the result is SendUSBCmd's.
inline int exchange(hid_device *handle, Report &cmd, Report &resp)
{
	return SendUSBCmd(handle, cmd.bytes, resp.bytes);
}

} // namespace mcp2210
