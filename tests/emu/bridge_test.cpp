// The bridge seen through the hidapi calls: report form, listing and
// opening, settings, pins, the GP5 wiring check and the SPI engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "emu/emulator.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::Report;
using emutest::Session;

qxemu::Bridge &bridge(const char *serial = "EMU0001")
{
	// The lock covers the lookup only; tests read the reference after it is released, between
	// their own exchanges. The serial must belong to a bridge of the current session, since the
	// result is dereferenced at once.
	std::lock_guard<std::mutex> hold(qxemu::emulator_lock());
	return *qxemu::find_bridge(serial);
}

TEST(BridgeReports, SetSpiTransferSettingsReportIsDecoded)
{
	Session s;
	Host h;
	ASSERT_TRUE(h.ok());
	// Byte 0 is the report ID, so command byte n stands at n + 1. Numbers are little-endian: 40 0d
	// 03 00 is 0x00030D40 = 200000, and ff 01 is 0x1FF. The active chip select value 0x1EF differs
	// from the idle one in bit 4 alone, so only GP4 goes low.
	const uint8_t report[] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x0d, 0x03, 0x00, 0xff, 0x01,
				  0xef, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
	unsigned char out[65] = {0};
	std::memcpy(out, report, sizeof report);
	ASSERT_EQ(hid_write(h.dev(), out, sizeof out), 65);
	unsigned char resp[64];
	ASSERT_EQ(hid_read(h.dev(), resp, sizeof resp), 64);
	EXPECT_EQ(resp[0], 0x40);
	EXPECT_EQ(resp[1], 0x00);
	// The answer carries no report ID, so its settings start at 4 where the report's start at 5.
	// The 17 bytes run from the bit rate to the SPI mode.
	EXPECT_EQ(0, std::memcmp(resp + 4, report + 5, 17))
		<< "settings echoed at the same positions";
	const qxemu::SpiSettings &spi = bridge().spi();
	EXPECT_EQ(spi.bit_rate, 200000u);
	EXPECT_EQ(spi.idle_cs, 0x1FF);
	EXPECT_EQ(spi.active_cs, 0x1EF);
	EXPECT_EQ(spi.cs_to_data, 0);
	EXPECT_EQ(spi.last_to_cs, 0);
	EXPECT_EQ(spi.between_bytes, 0);
	EXPECT_EQ(spi.bytes_per_transfer, 1);
	EXPECT_EQ(spi.mode, 0);
	Report got = h.exchange(Host::command(0x41));
	EXPECT_EQ(0, std::memcmp(got.data() + 4, report + 5, 17)) << "read back by 0x41";
}

TEST(BridgeReports, OnlyTheCanonicalWriteIsAccepted)
{
	Session s;
	Host h;
	// One byte more than a full report, so that the write that is too long still reads inside the
	// array.
	unsigned char buf[66] = {0};
	buf[1] = 0x10;
	EXPECT_EQ(hid_write(h.dev(), buf, 64), -1) << "64 bytes without report ID";
	EXPECT_EQ(hid_write(h.dev(), buf, 66), -1);
	buf[0] = 1;
	EXPECT_EQ(hid_write(h.dev(), buf, 65), -1) << "report ID 1";
	EXPECT_EQ(s.lines("bad_write").size(), 3u);
	unsigned char resp[64];
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 0)
		<< "a refused write leaves nothing to read";
	// The same bytes with report ID 0 are taken, which shows that the ID alone caused the last
	// refusal.
	buf[0] = 0;
	EXPECT_EQ(hid_write(h.dev(), buf, 65), 65);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 64);
	EXPECT_EQ(resp[0], 0x10);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 0) << "one response per command";
	EXPECT_EQ(hid_read_timeout(h.dev(), resp, sizeof resp, 20), 0)
		<< "bounded wait, nothing pending";
	// In hidapi a timeout of -1 means waiting until something arrives. Here it returns 0, so a
	// host that reads too often does not hang the test.
	EXPECT_EQ(hid_read_timeout(h.dev(), resp, sizeof resp, -1), 0) << "no endless wait";
}

TEST(BridgeReports, UnknownCodeAnswersNonZeroAndIsTraced)
{
	Session s;
	Host h;
	Report r = h.exchange(Host::command(0x99));
	EXPECT_EQ(r[0], 0x99);
	EXPECT_NE(r[1], 0);
	ASSERT_EQ(s.lines("unknown").size(), 1u);
	EXPECT_EQ(emutest::field(s.lines("unknown")[0], "code"), 0x99);
	// An unknown code still counts as one command with one response; the "unknown" line comes in
	// addition to them.
	EXPECT_EQ(s.lines("cmd").size(), 1u);
	EXPECT_EQ(s.lines("resp").size(), 1u);
}

TEST(BridgeListing, EnumerateOpenBySerialAndPath)
{
	// The third bridge names no path and gets one from its position, counted from 0: emu-hidraw2.
	// It is listed like the others although opening it fails.
	Session s(R"({"bridges": [{"serial": "A1", "path": "p/a"}, {"serial": "B2", "path": "p/b"},
                            {"serial": "C3", "openable": false}]})");
	hid_device_info *list = hid_enumerate(0x04D8, 0x00DE);
	std::vector<std::pair<std::wstring, std::string>> seen;
	// The list belongs to the caller until hid_free_enumeration, so it has to stay readable after
	// hid_exit.
	ASSERT_EQ(hid_exit(), 0) << "exit before the list is walked";
	for (hid_device_info *d = list; d; d = d->next) {
		seen.emplace_back(d->serial_number, d->path);
		EXPECT_EQ(d->vendor_id, 0x04D8);
		EXPECT_EQ(d->product_id, 0x00DE);
	}
	hid_free_enumeration(list);
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0], std::make_pair(std::wstring(L"A1"), std::string("p/a")));
	EXPECT_EQ(seen[1], std::make_pair(std::wstring(L"B2"), std::string("p/b")));
	EXPECT_EQ(seen[2].second, "emu-hidraw2");
	EXPECT_EQ(hid_enumerate(0x1234, 0x00DE), nullptr);

	Host b(L"B2");
	ASSERT_TRUE(b.ok());
	wchar_t text[16];
	ASSERT_EQ(hid_get_serial_number_string(b.dev(), text, 16), 0);
	EXPECT_EQ(std::wstring(text), L"B2");
	EXPECT_EQ(Host(L"C3").ok(), false) << "not openable";
	EXPECT_EQ(Host(L"nope").ok(), false);
	Host first;
	ASSERT_EQ(hid_get_serial_number_string(first.dev(), text, 16), 0);
	EXPECT_EQ(std::wstring(text), L"A1") << "no serial: the first bridge";
	hid_device *by_path = hid_open_path("p/b");
	ASSERT_NE(by_path, nullptr);
	// This record belongs to the open handle: it is read before hid_close and not freed here,
	// unlike the list above.
	hid_device_info *info = hid_get_device_info(by_path);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(std::wstring(info->serial_number), L"B2");
	hid_close(by_path);
	EXPECT_EQ(hid_open_path("p/none"), nullptr);
}

TEST(BridgeListing, UnusedCallsFailCleanly)
{
	Session s;
	Host h;
	unsigned char buf[65] = {0};
	// Room for three characters and the terminator, which makes the names below come back cut.
	wchar_t text[4];
	EXPECT_EQ(hid_send_feature_report(h.dev(), buf, sizeof buf), -1);
	EXPECT_EQ(hid_get_feature_report(h.dev(), buf, sizeof buf), -1);
	EXPECT_EQ(hid_get_input_report(h.dev(), buf, sizeof buf), -1);
	EXPECT_EQ(hid_get_indexed_string(h.dev(), 1, text, 4), -1);
	EXPECT_NE(hid_error(h.dev()), nullptr);
	EXPECT_EQ(hid_set_nonblocking(h.dev(), 1), 0);
	EXPECT_EQ(hid_get_manufacturer_string(h.dev(), text, 4), 0);
	EXPECT_EQ(std::wcslen(text), 3u) << "cut to the buffer";
	EXPECT_EQ(hid_get_product_string(h.dev(), text, 4), 0);
	EXPECT_EQ(hid_version()->major, HID_API_VERSION_MAJOR);
	EXPECT_STREQ(hid_version_str(), HID_API_VERSION_STR);
	// Without a handle, writes and reads report failure and closing does nothing.
	EXPECT_EQ(hid_write(nullptr, buf, 65), -1);
	EXPECT_EQ(hid_read(nullptr, buf, 64), -1);
	hid_close(nullptr);
}

TEST(BridgeSettings, ChipSettingsGpioEepromAndPowerUpCopies)
{
	Session s;
	Host h;
	h.wire_stick_pins();
	Report pins = h.exchange(Host::command(0x20));
	EXPECT_EQ(pins[8], 1) << "GP4 chip select";
	EXPECT_EQ(pins[13], 0x41);
	// 0xAE is 1010 1110: bits 0, 4 and 6 are clear, so GP0, GP4 and GP6 are outputs and the other
	// pins of this byte inputs.
	EXPECT_EQ(pins[15], 0xAE);
	Report gpio = h.exchange(Host::command(0x31));
	EXPECT_EQ(gpio[4] & 0x41, 0x41) << "outputs read their value";
	EXPECT_EQ(gpio[4] >> 4 & 1, 1) << "idle chip select";
	// Sets GP0 to GP3 and GP8 as inputs; the ninth pin has its bit in the following byte, so both
	// bytes are read back.
	EXPECT_EQ(h.exchange(Host::command(0x32, {{4, 0x0F}, {5, 0x01}}))[1], 0);
	Report dirs = h.exchange(Host::command(0x33));
	EXPECT_EQ(dirs[4], 0x0F);
	EXPECT_EQ(dirs[5], 0x01);
	// 0x51 stores a byte at an EEPROM address and 0x50 reads it. The value returns in byte 3, not
	// in byte 2 where it was sent.
	EXPECT_EQ(h.exchange(Host::command(0x51, {{1, 7}, {2, 0xA5}}))[1], 0);
	EXPECT_EQ(h.exchange(Host::command(0x50, {{1, 7}}))[3], 0xA5);
	// 0x61 reads the copy used at power-up, with byte 1 choosing which block. Byte 18 is the low
	// byte of the bytes per transfer and keeps its 4 while the settings in force change to 1.
	Report nv = h.exchange(Host::command(0x61, {{1, 0x10}}));
	EXPECT_EQ(nv[1], 0);
	EXPECT_EQ(nv[18], 4) << "power-up bytes per transfer, untouched by volatile writes";
	h.set_spi(200000, 0x1FF, 0x1EF, 1, 0);
	EXPECT_EQ(h.exchange(Host::command(0x61, {{1, 0x10}}))[18], 4);
	// The answer to 0x41 has its settings at the positions where 0x60 expects them, so it becomes
	// a write of the power-up copy by replacing just the first two bytes.
	Report set_nv = h.exchange(Host::command(0x41));
	set_nv[0] = 0x60;
	set_nv[1] = 0x10;
	EXPECT_EQ(h.exchange(set_nv)[1], 0);
	EXPECT_EQ(h.exchange(Host::command(0x61, {{1, 0x10}}))[18], 1);
	Report key = h.exchange(Host::command(0x61, {{1, 0x30}}));
	// Vendor and product ID are stored low byte first and match what the listing reports.
	EXPECT_EQ(key[12] | key[13] << 8, 0x04D8);
	EXPECT_EQ(key[14] | key[15] << 8, 0x00DE);
	Report name = h.exchange(Host::command(0x61, {{1, 0x40}}));
	EXPECT_EQ(name[5], 0x03);
	// The length counts its own byte, the type byte and two bytes per character: 14 characters
	// give 30.
	EXPECT_EQ(name[4], 2 * 14 + 2) << "\"USB-SPI bridge\" in UTF-16";
	EXPECT_EQ(name[6], 'U');
	Report rename =
		Host::command(0x60, {{1, 0x50}, {4, 2 * 2 + 2}, {5, 0x03}, {6, 'Q'}, {8, 'X'}});
	EXPECT_EQ(h.exchange(rename)[1], 0);
	Report renamed = h.exchange(Host::command(0x61, {{1, 0x50}}));
	EXPECT_EQ(renamed[4], 2 * 2 + 2);
	EXPECT_EQ(renamed[6], 'Q');
	EXPECT_EQ(renamed[8], 'X');
	Report status = h.exchange(Host::command(0x10));
	EXPECT_EQ(status[1], 0);
	EXPECT_EQ(status[2], 0x01) << "no release request pending";
}

// GP5 reads the clock's idle level of the last transfer's mode.
TEST(BridgeWiring, Gp5FollowsTheClockIdleLevel)
{
	// The clock rests low in mode 0 and high in mode 2. A good wire reads 0, 1, 0 and an inverted
	// one 1, 0, 1, while a stuck pin does not change. Going back to mode 0 shows that the level
	// follows the clock down as well as up.
	struct {
		const char *wiring;
		int after_mode0, after_mode2, after_mode0_again;
	} cases[] = {{"ok", 0, 1, 0},
		     {"gp5_low", 0, 0, 0},
		     {"gp5_high", 1, 1, 1},
		     {"gp5_inverted", 1, 0, 1}};
	for (auto c : cases) {
		Session s(std::string(R"({"bridges": [{"wiring": ")") + c.wiring + "\"}]}");
		Host h;
		h.power_on();
		int seen[3];
		const uint8_t modes[3] = {0, 2, 0};
		for (int i = 0; i < 3; i++) {
			// The two chip select values differ in bit 4 only, so GP4 is the pin that selects.
			h.set_spi(200000, 0xFFFF, 0xFFEF, 1, modes[i]);
			// The new mode shows at the pin once a transfer has run, so one byte is sent before
			// GP5 is read.
			h.transfer({0x00});
			seen[i] = h.read_gp5();
		}
		EXPECT_EQ(seen[0], c.after_mode0) << c.wiring;
		EXPECT_EQ(seen[1], c.after_mode2) << c.wiring;
		EXPECT_EQ(seen[2], c.after_mode0_again) << c.wiring;
	}
}

TEST(BridgeSpi, SimpleAndTwoPhaseTransfers)
{
	for (const char *mode : {"simple", "two_phase"}) {
		Session s(std::string(R"({"bridges": [{"transfer": ")") + mode + "\"}]}");
		Host h;
		h.power_on();
		// Three bytes per transfer match the three in the report, so one report holds the whole
		// transaction.
		h.set_spi(200000, 0x1FF, 0x1EF, 3, 0);
		Report r =
			h.exchange(Host::command(0x42, {{1, 3}, {4, 0x11}, {5, 0x22}, {6, 0x33}}));
		bool two = std::string(mode) == "two_phase";
		EXPECT_EQ(r[1], 0) << mode;
		if (two) {
			EXPECT_EQ(r[3], 0x20) << "started, no data yet";
			EXPECT_EQ(r[2], 0);
			Report busy = h.exchange(Host::command(0x40));
			EXPECT_EQ(busy[1], 0xF8) << "no settings while the transfer is unanswered";
			// The second report only collects the answer. Its 0x99 bytes differ from the first
			// ones, so 0x11 to 0x33 coming back shows which report was clocked.
			r = h.exchange(
				Host::command(0x42, {{1, 3}, {4, 0x99}, {5, 0x99}, {6, 0x99}}));
		}
		EXPECT_EQ(r[3], 0x10) << mode;
		ASSERT_EQ(r[2], 3) << mode;
		EXPECT_EQ(r[4], 0x11)
			<< "bytes not at a chip come back as sent; the repeat is not clocked";
		EXPECT_EQ(r[6], 0x33);
	}
}

TEST(BridgeSpi, ATransactionFedByTwoReports)
{
	Session s;
	Host h;
	h.power_on();
	// The transaction is six bytes long and each report brings four: the first leaves it open, and
	// the second completes it with 5 and 6 while 7 and 8 are left over.
	h.set_spi(200000, 0x1FF, 0x1EF, 6, 0);
	Report first = h.exchange(Host::command(0x42, {{1, 4}, {4, 1}, {5, 2}, {6, 3}, {7, 4}}));
	EXPECT_EQ(first[3], 0x30) << "not finished, data available";
	EXPECT_EQ(first[2], 4);
	EXPECT_TRUE(bridge().transfer_active());
	// GP4 has to stay low between the two reports, or the chain would see two selections instead
	// of one.
	EXPECT_EQ(bridge().pin_level(4), 0) << "chip select active during the transaction";
	Report second = h.exchange(Host::command(0x42, {{1, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}));
	EXPECT_EQ(second[3], 0x10);
	EXPECT_EQ(second[2], 2) << "only the bytes the transaction still takes";
	EXPECT_FALSE(bridge().transfer_active());
	EXPECT_EQ(bridge().pin_level(4), 1);
}

TEST(BridgeSpi, ChainListensOnlyWhileSelected)
{
	Session s;
	Host h;
	// The settings are right but the pins are not wired yet, so the missing chip select is what
	// keeps the chain from hearing the stream.
	h.set_spi(200000, 0x1FF, 0x1EF, 1, 0);
	std::vector<uint8_t> stream = emutest::Stream().brk().write(0x6000, {1, 2}).bytes();
	h.transfer(stream); // GP4 is still a plain input: nothing selected
	EXPECT_TRUE(s.lines("write").empty());
	h.power_on();
	// The same stream is now heard, so the only difference is the chip select and the bus reset
	// that power_on brought.
	h.transfer(stream);
	EXPECT_EQ(s.lines("write").size(), 1u);
}

TEST(BridgeSpi, TheChainIsOutOfStepFromPowerUpUntilTheFirstBusReset)
{
	Session s;
	Host h;
	// Pins only, without the bus reset: the chain is selected and yet out of step.
	h.wire_stick_pins();
	std::vector<uint8_t> stream = emutest::Stream().brk().write(0x6000, {1, 2}).bytes();
	EXPECT_NE(h.transfer(stream), stream) << "noise comes back";
	EXPECT_TRUE(s.lines("write").empty()) << "the chain heard nothing";
	auto out = s.lines("out_of_step");
	ASSERT_EQ(out.size(), 1u);
	EXPECT_NE(out[0].find(R"("cause":"power_up")"), std::string::npos) << out[0];
	h.bus_reset();
	EXPECT_EQ(s.lines("in_step").size(), 1u);
	// Bytes that no chip answers pass through unchanged once the chain is in step, where the same
	// stream brought back noise before.
	EXPECT_EQ(h.transfer(stream), stream);
	EXPECT_EQ(s.lines("write").size(), 1u);
}

TEST(BridgeSpi, Gp5HighIsABusResetThatRestartsTheParser)
{
	Session s;
	Host h;
	h.wire_stick_pins();
	h.bus_reset();
	// 0xE1 announces two words, eight data bytes, for address 0x6000, but only 0x12 follows. A
	// parser that was not restarted would take the next stream as the missing seven bytes.
	std::vector<uint8_t> half =
		emutest::Stream().brk().fasync(1).raw({0xE1, 0x60, 0x00, 0x12}).bytes();
	h.transfer(half); // a write cut off after one data byte
	size_t resets = s.lines("reset").size();
	h.bus_reset();
	// Each of the sixteen bytes clocked while GP5 is high counts as a reset of its own.
	EXPECT_EQ(s.lines("reset").size() - resets, 16u);
	// This stream has no break in front. The fast sync before had moved the position on by one
	// chip, so chip 0 below can only come from the bus reset.
	h.transfer(emutest::Stream().write(0x6000, {7, 8}).bytes());
	auto writes = s.lines("write");
	ASSERT_EQ(writes.size(), 1u);
	EXPECT_EQ(emutest::field(writes[0], "chip"), 0) << "position back at 0";
	EXPECT_EQ(emutest::words_field(writes[0], "words"), (std::vector<uint32_t>{7, 8}));
}

// The chain samples in SPI mode 0: in another mode what it hears and what
// comes back are both a bit off, so nothing a host sends gets through.
TEST(BridgeSpi, ChainDataInAnotherSpiModeIsGarbled)
{
	for (uint8_t mode : {0, 1, 2, 3}) {
		Session s(R"({"bridges": [{"chips": 1}]})");
		Host h;
		h.power_on();
		h.set_spi(200000, 0x1FF, 0x1EF, 1, mode);
		std::vector<uint8_t> stream =
			emutest::Stream().brk().write(0x6000, {0x01020304, 0x05060708}).bytes();
		std::vector<uint8_t> back = h.transfer(stream);
		auto writes = s.lines("write");
		if (mode == 0) {
			ASSERT_EQ(writes.size(), 1u);
			EXPECT_EQ(emutest::words_field(writes[0], "words"),
				  (std::vector<uint32_t>{0x01020304, 0x05060708}));
			EXPECT_EQ(back, stream) << "bytes no chip answers come back as sent";
		} else {
			// Garbled bytes may still happen to parse as a write, so the test does not demand that
			// there are none, just that none reaches the address sent.
			for (const auto &w : writes)
				EXPECT_NE(emutest::field(w, "addr"), 0x6000) << (int)mode;
			EXPECT_NE(back, stream) << (int)mode;
		}
	}
}

TEST(BridgeReports, ABitRateAboveTwelveMegabitsIsRefused)
{
	Session s;
	Host h;
	// The limit itself is accepted and one bit per second more is refused. The taken rate after a
	// refusal shows that the bridge keeps working.
	const struct {
		uint32_t rate;
		bool taken;
	} cases[] = {{12000000, true}, {12000001, false}, {200000, true}, {24000000, false}};
	// Follows the rate that should be in force: a refused command must leave the previous one
	// standing, not a capped or partly written value.
	uint32_t in_force = bridge().spi().bit_rate;
	for (auto c : cases) {
		// The rate is sent low byte first in bytes 4 to 7, and byte 18 asks for one byte per
		// transfer.
		Report cmd = Host::command(0x40, {{4, (uint8_t)c.rate},
						  {5, (uint8_t)(c.rate >> 8)},
						  {6, (uint8_t)(c.rate >> 16)},
						  {7, (uint8_t)(c.rate >> 24)},
						  {18, 1}});
		Report r = h.exchange(cmd);
		EXPECT_EQ(r[1], c.taken ? 0x00 : 0xFF) << c.rate;
		if (c.taken)
			in_force = c.rate;
		EXPECT_EQ(bridge().spi().bit_rate, in_force) << c.rate;
		// The power-up copy alike.
		cmd[0] = 0x60;
		cmd[1] = 0x10;
		EXPECT_EQ(h.exchange(cmd)[1], c.taken ? 0x00 : 0xFF) << c.rate;
	}
	// Two refused rates, each tried on the settings in force and on the power-up copy.
	EXPECT_EQ(s.lines("refused").size(), 4u);
}

} // namespace

namespace
{

TEST(BridgeListing, ExitKeepsTheBridgesAsTheyAre)
{
	// The inner block ends the first host's life before hid_exit, so the second one starts from a
	// fresh open.
	Session s;
	{
		Host h;
		h.set_spi(200000, 0x1FF, 0x1EF, 7, 2);
	}
	ASSERT_EQ(hid_exit(), 0);
	ASSERT_EQ(hid_init(), 0);
	Host again;
	ASSERT_TRUE(again.ok()) << "opening again after exit";
	Report r = again.exchange(Host::command(0x41));
	// The values 7 and 2 were set through the first host; reading them back shows that neither the
	// exit nor the new hid_init restored the power-up settings.
	EXPECT_EQ(r[18], 7);
	EXPECT_EQ(r[20], 2);
}

TEST(BridgeReports, LatencyPerReport)
{
	Session s(R"({"latency_us": 2000})");
	Host h;
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 10; i++)
		h.exchange(Host::command(0x10));
	// Ten exchanges at 2000 microseconds each take at least 20 ms. There is no upper limit, since
	// a busy machine can take longer.
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(BridgeReports, SpiClockChargesEachTransferForItsBytes)
{
	// The wire time is 8 bits per byte over the bit rate: 5 bytes at 20000 take 2 ms, 50 take 20
	// ms, and at 200000 they take 2 ms again. No case exceeds the 60 data bytes of one report, so
	// one "wire" line is expected.
	struct {
		uint32_t bit_rate;
		size_t bytes;
	} cases[] = {{20000, 5}, {20000, 50}, {200000, 50}, {200000, 60}};
	for (auto &c : cases) {
		Session s(R"({"spi_clock": true})");
		Host h;
		h.set_spi(c.bit_rate, 0x1FF, 0x1EF, 1, 0);
		std::vector<uint8_t> mosi(c.bytes, 0x00);
		auto start = std::chrono::steady_clock::now();
		h.transfer(mosi);
		auto took = std::chrono::steady_clock::now() - start;
		// Multiplying before dividing keeps the result exact, and the ull constant keeps the
		// product in 64 bits: 60 bytes make 480000000000 before the division, too much for 32.
		uint64_t want_ns = c.bytes * 8 * 1000000000ull / c.bit_rate;
		auto wire = s.lines("wire");
		ASSERT_EQ(wire.size(), 1u) << c.bytes << " bytes";
		EXPECT_EQ(emutest::field(wire[0], "bytes"), static_cast<long long>(c.bytes));
		EXPECT_EQ(emutest::field(wire[0], "bit_rate"), c.bit_rate);
		EXPECT_EQ(emutest::field(wire[0], "ns"), static_cast<long long>(want_ns));
		EXPECT_GE(took, std::chrono::nanoseconds(want_ns))
			<< "the report waits for its bytes";
	}
}

TEST(BridgeReports, NoSpiClockUnlessAsked)
{
	Session s;
	Host h;
	// The slow rate and the 50 bytes of the 20 ms case above, so a charge made by default would
	// leave its line in the trace.
	h.set_spi(20000, 0x1FF, 0x1EF, 1, 0);
	h.transfer(std::vector<uint8_t>(50, 0x00));
	EXPECT_TRUE(s.lines("wire").empty());
}

} // namespace
