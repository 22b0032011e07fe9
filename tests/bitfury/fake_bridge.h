// A scriptable stand-in for hidapi and one MCP2210 bridge, linked into the
// driver's unit tests in place of the real library: it records every report
// the program writes and answers from a script or from a small model of the
// bridge's settings, pins and SPI transfers.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <stdint.h>
#include <vector>

struct FakeBridge {
	// Every hid_write, report ID included.
	std::vector<std::vector<uint8_t>> writes;
	// Answers used before the model, one per write.
	std::deque<std::array<uint8_t, 64>> scripted;
	// Reads that return no bytes before the next answer; -1: never answer.
	int empty_reads = 0;
	int reads = 0;
	// When set, every read is this one's instead (its count of bytes, or
	// -1 for a failed read), whatever was written; writes are only recorded.
	std::function<int(unsigned char *data, size_t length)> reader;

	// Every report of this command code is answered with failing_status
	// (0: none); with unplugged every write fails.
	uint8_t failing_command = 0;
	uint8_t failing_status = 0;
	bool unplugged = false;

	// Number of bridges hid_enumerate lists; each opens as this bridge.
	// The first has this serial number, the others none.
	int listed = 1;
	const wchar_t *first_serial = L"FAKE01";
	bool openable = true;

	// Model state: bytes 4..26 of the chip settings, 4..20 of the SPI
	// settings, as last written.
	std::array<uint8_t, 64> chip_settings{};
	std::array<uint8_t, 64> spi_settings{};
	// GP5's level: the clock's idle level of the last transfer's mode
	// when wired right, else stuck at this value.
	int gp5_stuck = -1;
	// Status of the n-th (0-based) 0x42 report; 0 means the model answers.
	std::function<int(int)> transfer_status = [](int) { return 0; };
	int transfers = 0;
	// The n-th 0x42 report whose count comes back one byte short.
	int short_transfer = -1;
	// Bytes clocked back for the bytes sent.
	std::function<uint8_t(uint8_t)> miso = [](uint8_t b) { return (uint8_t)(b ^ 0x5A); };
	// When set, the byte clocked back at position pos of the current stream
	// (counted from its break, a 0x04 between commands, or from a bus
	// reset), given the stream's bytes sent so far.
	std::function<uint8_t(const std::vector<uint8_t> &sent, size_t pos)> miso_at;
	std::vector<uint8_t> stream_sent;
	unsigned command_left = 0; // bytes of a write command still to come
	void stream_byte(uint8_t byte);
	void restart_stream();
	bool gp5_driven() const;
	// Data of every 0x42 report the model took.
	std::vector<std::vector<uint8_t>> pieces;
	// The SPI transaction under way: it runs for the bytes per transaction
	// of the SPI settings (bytes 18-19) as they stood at its first report;
	// a report that does not complete it gets none of its bytes back yet.
	unsigned transaction_left = 0;
	std::vector<uint8_t> transaction_rx;
	unsigned last_mode = 0;

	std::array<uint8_t, 64> answer(const uint8_t *cmd);
	// Commands written, by code (byte 1 of each write).
	std::vector<uint8_t> codes() const;
};

// The one bridge the fake hidapi serves; reset by fake_reset.
extern FakeBridge fake;
void fake_reset();
