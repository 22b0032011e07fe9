// The bridge's report exchange over hidapi and the calls that list, open and
// close bridges.
#include "drivers/bitfury/mcp2210.h"

#include <string.h>
#include <time.h>

static void pause_one_ms()
{
	struct timespec ms = {0, 1000000};
	nanosleep(&ms, nullptr);
}

int SendUSBCmd(hid_device *handle, unsigned char *cmdBuf, unsigned char *responseBuf)
{
	// Report ID 0, then the 64 command bytes: the bridge's output report.
	unsigned char out[MCP2210_REPORT_SIZE + 1] = {0};
	memcpy(out + 1, cmdBuf, MCP2210_REPORT_SIZE);
	if (hid_write(handle, out, sizeof out) < 0)
		return MCP2210_USB_WRITE_FAILED;

	for (int reads = 0; reads < MCP2210_MAX_EMPTY_READS; reads++) {
		int got = hid_read_timeout(handle, responseBuf, MCP2210_REPORT_SIZE,
					   MCP2210_READ_TIMEOUT_MS);
		if (got < 0)
			return MCP2210_USB_READ_FAILED;
		// The bridge echoes the command code. Another code is the late
		// answer to an earlier command whose wait ran out; taking it would
		// leave every later command reading its predecessor's answer.
		if (got > 0 && responseBuf[0] == cmdBuf[0])
			return responseBuf[1];
		if (got == 0)
			pause_one_ms();
	}
	return MCP2210_GAVE_UP;
}

hid_device_info *EnumerateMCP2210()
{
	return hid_enumerate(MCP2210_VID, MCP2210_PID);
}

hid_device *InitMCP2210(unsigned short vid, unsigned short pid, wchar_t *serialNumber)
{
	return hid_open(vid, pid, serialNumber);
}

hid_device *InitMCP2210(wchar_t *serialNumber)
{
	return hid_open(MCP2210_VID, MCP2210_PID, serialNumber);
}

hid_device *InitMCP2210()
{
	return hid_open(MCP2210_VID, MCP2210_PID, nullptr);
}

hid_device *InitMCP2210(const char *path)
{
	return path ? hid_open_path(path) : nullptr;
}

void ReleaseMCP2210(hid_device *handle)
{
	hid_close(handle);
	hid_exit();
}
