// Fuzz target: the bridge's answers. The fake bridge of the driver's tests
// stands in for hidapi, every read taken from the input: a length byte (a byte
// of 0xC0 or more fails the read; else (byte & 0x3F) + 1 bytes follow,
// fewer at the input's end), then the report's bytes. The rest of the
// input picks, one byte each, the MCP2210 library calls and the stick
// calls built on them (the SPI transfer and the bus reset of the open
// stick, the port check, the stick search) that read those reports,
// their arguments taken from the bytes that follow. Nothing is read once
// the input is spent: every read then fails. Every command goes out as one
// whole report, every count handed back fits its buffer, and the stick
// calls answer only what they promise.
#include "drivers/bitfury/mcp2210.h"
#include "drivers/bitfury/spidevc.h"
#include "tests/bitfury/fake_bridge.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static const uint8_t *in;
static size_t left;

static uint8_t next_byte(void)
{
	if (!left)
		return 0;
	left--;
	return *in++;
}

// Every read from the input; none once it is spent.
static int read_report(unsigned char *data, size_t length)
{
	if (!left)
		return -1;
	uint8_t head = next_byte();
	if (head >= 0xC0)
		return -1;
	size_t want = (size_t)(head & 0x3F) + 1, got = 0;
	while (got < want && got < length && left)
		data[got++] = next_byte();
	return got ? (int)got : -1;
}

static hid_device *handle(void)
{
	return reinterpret_cast<hid_device *>(&fake);
}

static bool status_ok(int status)
{
	return status == MCP2210_GAVE_UP || status == MCP2210_USB_WRITE_FAILED ||
	       status == MCP2210_USB_READ_FAILED || (status >= 0 && status <= 0xFF);
}

static void check(int status)
{
	if (!status_ok(status))
		abort();
}

static void check_transfer(const SPIDataTransferStatusDef &got)
{
	check(got.ErrorCode);
	if (got.NumberOfBytesReceived > MCP2210_SPI_DATA_MAX)
		abort();
}

// A stick stream of up to 252 bytes, the bytes themselves arbitrary.
static void stick_transfer(void)
{
	static char tx[SPI_BUFFER_SIZE], rx[SPI_BUFFER_SIZE];
	int len = 4 * (next_byte() % 64);
	for (int i = 0; i < len; i++)
		tx[i] = (char)next_byte();
	int result = spi_txrx(tx, rx, len);
	if (result != 0 && result != -1 && result != MCP2210_SPI_BUS_UNAVAILABLE)
		abort();
}

static void settings_calls(uint8_t op)
{
	bool isVolatile = op & 0x80;
	switch (op % 8) {
	case 0:
		check(GetSPITransferSettings(handle(), isVolatile).ErrorCode);
		break;
	case 1:
		check(SetSPITransferSettings(handle(), GetSPITransferSettings(handle(), true),
					     isVolatile));
		break;
	case 2:
		check(GetChipSettings(handle(), isVolatile).ErrorCode);
		break;
	case 3:
		check(SetChipSettings(handle(), GetChipSettings(handle(), true), isVolatile));
		break;
	case 4:
		check(SetUSBKeyParameters(handle(), GetUSBKeyParameters(handle())));
		break;
	case 5: {
		ManufacturerProductNameDef name =
			GetManufacturerProductName(handle(), isVolatile ? 0x30 : 0x40);
		check(name.ErrorCode);
		check(SetManufacturerProductName(handle(), 0x30, name));
		break;
	}
	case 6: {
		char password[MCP2210_SPI_DATA_MAX];
		for (char &c : password)
			c = (char)next_byte();
		check(SendAccessPassword(handle(), password, (int8_t)next_byte()));
		break;
	}
	default: {
		unsigned char value = 0;
		unsigned char addr = next_byte();
		check(ReadEEPROM(handle(), addr, &value));
		check(WriteEEPROM(handle(), addr, value));
		break;
	}
	}
}

static void pin_and_spi_calls(uint8_t op)
{
	unsigned char data[MCP2210_SPI_DATA_MAX];
	switch (op % 8) {
	case 0:
		check(RequestSPIBusRelease(handle(), next_byte()));
		break;
	case 1:
		check(GetChipStatus(handle()).ErrorCode);
		check(CancelSPITransfer(handle()).ErrorCode);
		break;
	case 2:
		for (unsigned char &b : data)
			b = next_byte();
		check_transfer(SPIDataTransfer(handle(), data, (int8_t)next_byte()));
		break;
	case 3: {
		for (unsigned char &b : data)
			b = next_byte();
		int length = next_byte() % (MCP2210_SPI_DATA_MAX + 1);
		int again = (int8_t)next_byte();
		check_transfer(SPISendReceive(handle(), data, length, again));
		break;
	}
	case 4:
		check(GetNumOfEventsFromInterruptPin(handle(), next_byte()).ErrorCode);
		break;
	case 5:
		check(SetGPIOPinDirection(handle(), GetGPIOPinDirection(handle())));
		break;
	case 6:
		check(SetGPIOPinVal(handle(), GetGPIOPinValue(handle())));
		break;
	default:
		GetGPIOPinValue(handle());
		break;
	}
}

static void stick_calls(uint8_t op)
{
	switch (op % 4) {
	case 0:
		stick_transfer();
		break;
	case 1: {
		int result = spi_reset(7);
		if (result != 0 && result != 7)
			abort();
		break;
	}
	case 2:
		zorlin_checkport(handle());
		break;
	default:
		// The search from scratch; the stick stays open for what follows.
		hndZorlin = nullptr;
		spi_init();
		hndZorlin = handle();
		break;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	in = data;
	left = size;
	fake_reset();
	fake.reader = read_report;
	hndZorlin = handle();
	spi_bus_opened({});
	while (left) {
		uint8_t op = next_byte();
		switch ((op >> 3) % 3) {
		case 0:
			settings_calls(op);
			break;
		case 1:
			pin_and_spi_calls(op);
			break;
		default:
			stick_calls(op);
			break;
		}
	}
	hndZorlin = nullptr;
	for (const std::vector<uint8_t> &report : fake.writes)
		if (report.size() != MCP2210_REPORT_SIZE + 1 || report[0] != 0)
			abort(); // report ID 0 and one whole command
	return 0;
}
