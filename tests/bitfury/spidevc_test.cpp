// The SPI stream emitters, the transfer in bridge-sized pieces, the bus
// reset and the stick's port check, against the fake bridge.
#include "drivers/bitfury/bitrev.h"
#include "drivers/bitfury/spi_failures.h"
#include "drivers/bitfury/spidevc.h"
#include "fake_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using lines = std::vector<std::string>;

// The texts of the lines the logger wrote, without stamp and trailing blanks.
lines logged(const std::string &out)
{
	// Turns captured stdout into comparable lines. The gate tests rely on it because the stamp
	// differs from run to run and cannot be compared.
	lines texts;
	size_t at = 0;
	while (at < out.size()) {
		// Without a final newline, end is npos: substr then takes the rest of the text, and the
		// next step puts at on out.size() so that the loop ends.
		size_t end = out.find('\n', at);
		std::string line = out.substr(at, end - at);
		at = end == std::string::npos ? out.size() : end + 1;
		// The first "] " closes the stamp. A line without one, such as those the port check
		// prints, is kept whole.
		size_t stamp = line.find("] ");
		if (stamp != std::string::npos)
			line.erase(0, stamp + 2);
		// For a line of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
		// whole line is erased and an empty text is recorded.
		line.erase(line.find_last_not_of(' ') + 1);
		texts.push_back(line);
	}
	return texts;
}

std::vector<uint8_t> stream()
{
	// A copy of the bytes in use, so later emits do not change what a test has already taken.
	return std::vector<uint8_t>(spibuf, spibuf + spibufsz);
}

class SpiTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The fake, the handle and the stream buffer are globals that outlive a test; what an
		// earlier test left in them would shift the byte and transfer counts checked here.
		fake_reset();
		hndZorlin = nullptr;
		spi_clear_buf();
	}
	void TearDown() override
	{
		hndZorlin = nullptr;
	}
	// An open stick, without the port check's reports in the record.
	void open_stick()
	{
		// The fake's own address serves as the handle, the same pointer that spi_init leaves in
		// hndZorlin when it opens the fake itself.
		hndZorlin = (hid_device *)&fake;
		spi_bus_opened({});
	}
	size_t count(uint8_t code)
	{
		// Counts by command code, whatever the command was answered.
		auto codes = fake.codes();
		return std::count(codes.begin(), codes.end(), code);
	}
};

TEST(BitReverse, MirrorsTheBitsOfAByte)
{
	// 0xF0 would also pass with a plain swap of the two halves. 0x30 to 0x0C and 0xE3 to 0xC7 need
	// the bits inside each half mirrored too: a swap alone would give 0x03 and 0x3E.
	const std::pair<uint8_t, uint8_t> cases[] = {
		{0x00, 0x00}, {0x01, 0x80}, {0xF0, 0x0F}, {0x30, 0x0C}, {0xE3, 0xC7}};
	for (auto [in, out] : cases)
		EXPECT_EQ(bit_reverse(in), out) << (int)in;
}

TEST_F(SpiTest, AJobWriteIsItsHeaderAndTheBitReversedData)
{
	char job[76];
	// A step of 7 gives 76 different bytes even after wrapping at 256, so a byte that lands in the
	// wrong place shows.
	for (int i = 0; i < 76; i++)
		job[i] = (char)(i * 7 + 1);
	spi_emit_data(0x3000, job, sizeof job);
	auto s = stream();
	ASSERT_EQ(s.size(), 79u);
	// 76 bytes are 19 words, and the header holds the count less one: 0xE0 + 18 = 0xF2. The
	// address follows high byte first; header and address are not mirrored, only the data is.
	EXPECT_EQ(s[0], 0xF2);
	EXPECT_EQ(s[1], 0x30);
	EXPECT_EQ(s[2], 0x00);
	for (int i = 0; i < 76; i++)
		EXPECT_EQ(s[3 + i], bit_reverse((uint8_t)job[i])) << i;
}

TEST_F(SpiTest, WritesOutsideOneToThirtyTwoWordsAreDropped)
{
	char data[132] = {};
	// Lengths are cut to whole words of 4 bytes: 3 gives none and 132 gives 33, both dropped. 6
	// gives one word, so 3 + 4 = 7 bytes with the last two left out, and 128 gives 32 words,
	// header 0xE0 + 31 = 0xFF and 131 bytes.
	const struct {
		unsigned len;
		size_t bytes;
		uint8_t header;
	} cases[] = {{3, 0, 0}, {132, 0, 0}, {6, 7, 0xE0}, {4, 7, 0xE0}, {128, 131, 0xFF}};
	for (auto c : cases) {
		// Emits append, so each case needs an empty stream for its byte count to be its own.
		spi_clear_buf();
		spi_emit_data(0x1234, data, c.len);
		ASSERT_EQ(spibufsz, c.bytes) << c.len;
		if (c.bytes) {
			EXPECT_EQ(spibuf[0], c.header) << c.len;
		}
	}
}

TEST_F(SpiTest, BreakFastSyncsAndAWordMakeTenBytes)
{
	const char word[4] = {0x01, 0x02, 0x03, 0x04};
	spi_emit_break();
	spi_emit_fasync(2);
	spi_emit_data(0x7000, word, 4);
	// One byte for the break, one for each of the two fast syncs, then header, address and data.
	// Each data byte is mirrored in its place (01 to 80, 03 to C0); the order of the bytes in the
	// word is kept.
	std::vector<uint8_t> expected = {0x04, 0x05, 0x05, 0xE0, 0x70,
					 0x00, 0x80, 0x40, 0xC0, 0x20};
	EXPECT_EQ(stream(), expected);
	// Counts of zero and below add nothing, so the length stays at ten.
	spi_emit_fasync(0);
	spi_emit_nop(-1);
	EXPECT_EQ(spibufsz, 10u);
}

TEST_F(SpiTest, AnAppendThatWouldOverflowTheStreamIsDroppedWhole)
{
	static char big[SPI_BUFFER_SIZE];
	spi_emit_buf(big, SPI_BUFFER_SIZE - 2);
	// Two bytes would fill the buffer exactly, and that is refused already: the length stays below
	// SPI_BUFFER_SIZE. A one-byte break still fits, the next one does not.
	spi_emit_buf(big, 2);
	EXPECT_EQ(spibufsz, SPI_BUFFER_SIZE - 2);
	spi_emit_break();
	EXPECT_EQ(spibufsz, SPI_BUFFER_SIZE - 1);
	spi_emit_break();
	EXPECT_EQ(spibufsz, SPI_BUFFER_SIZE - 1);
}

TEST_F(SpiTest, AStreamGoesOutInTheFewestEvenPiecesSmallerFirst)
{
	// A piece holds up to 60 bytes, so the number of pieces is the length over 60, rounded up.
	// What does not divide evenly goes one byte each to the last pieces: 179 is 3 times 59 with 2
	// left over, hence 59, 60, 60.
	const struct {
		int bytes;
		std::vector<size_t> pieces;
	} cases[] = {
		{10, {10}},     {60, {60}},          {80, {40, 40}},
		{81, {40, 41}}, {150, {50, 50, 50}}, {179, {59, 60, 60}},
	};
	for (const auto &c : cases) {
		fake_reset();
		// Opening the stick anew makes a bus reset due in each case, which is why sixteen pieces
		// are skipped below.
		open_stick();
		std::vector<char> tx(c.bytes), rx(c.bytes);
		for (size_t i = 0; i < tx.size(); i++)
			tx[i] = (char)i;
		ASSERT_EQ(spi_txrx(tx.data(), rx.data(), c.bytes), 0);
		// The reset's sixteen single bytes come first.
		std::vector<size_t> sizes;
		for (size_t i = 16; i < fake.pieces.size(); i++)
			sizes.push_back(fake.pieces[i].size());
		EXPECT_EQ(sizes, c.pieces) << c.bytes;
		// The fake answers each byte XORed with 0x5A. As the bytes sent all differ, this also
		// shows that every piece's answer lands at its own offset in rx.
		for (size_t i = 0; i < rx.size(); i++)
			ASSERT_EQ((uint8_t)rx[i], (uint8_t)(tx[i] ^ 0x5A)) << i;
	}
}

// A stream that went out whole leaves the chain at a command boundary: the
// next one needs no bus reset, and the bridge keeps the settings it was
// given, so they are written only when a piece needs another size.
TEST_F(SpiTest, SettingsAreWrittenWhenTheyChangeAndTheBusIsResetOnce)
{
	open_stick();
	std::vector<char> tx(200), rx(200);
	// The second 82 repeats the sizes already set and so costs no settings write; neither does the
	// first piece of 83, which is 41 bytes again.
	for (int bytes : {81, 82, 82, 83})
		ASSERT_EQ(spi_txrx(tx.data(), rx.data(), bytes), 0);
	// One reset: its 16 bytes, its settings read and its one-byte write.
	EXPECT_EQ(fake.pieces.size(), 16u + 4 * 2);
	EXPECT_EQ(count(0x41), 1u);
	// 1 (the reset), 40 and 41 (81 bytes), 41 and 41 (82), 41 and 42 (83).
	EXPECT_EQ(count(0x40), 4u);
}

TEST_F(SpiTest, AFailedTransferHasTheNextOneResetTheBusFirst)
{
	open_stick();
	std::vector<char> tx(80), rx(80);
	ASSERT_EQ(spi_txrx(tx.data(), rx.data(), 80), 0);
	EXPECT_FALSE(spi_bus_reset_due());
	// Transfers are numbered from 0, so the number done so far would be the next one; one more is
	// the second 40-byte piece. The failure thus comes when part of the stream is already out.
	fake.short_transfer = fake.transfers + 1;
	testing::internal::CaptureStdout();
	EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 80), -1);
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(spi_bus_reset_due());
	size_t before = fake.pieces.size();
	ASSERT_EQ(spi_txrx(tx.data(), rx.data(), 80), 0);
	// Sixteen reset bytes and the two pieces of 80 bytes. Without the reset there would be only
	// two.
	EXPECT_EQ(fake.pieces.size() - before, 16u + 2);
	EXPECT_FALSE(spi_bus_reset_due());
	// The chain answered what no chip says: the next transfer resets too.
	spi_bus_suspect();
	before = fake.pieces.size();
	ASSERT_EQ(spi_txrx(tx.data(), rx.data(), 80), 0);
	EXPECT_EQ(fake.pieces.size() - before, 16u + 2);
}

TEST_F(SpiTest, TheResetClocksSixteenBytesWithGp5DrivenHigh)
{
	open_stick();
	// The argument is what spi_reset returns when a step fails, as the tests below show with the
	// same 7; success is 0.
	ASSERT_EQ(spi_reset(7), 0);
	ASSERT_EQ(fake.pieces.size(), 16u);
	for (const auto &piece : fake.pieces)
		EXPECT_EQ(piece, std::vector<uint8_t>{0x81});
	// GP5 released again: an input holding output value 1.
	EXPECT_EQ(fake.chip_settings[15] & 0x20, 0x20);
	EXPECT_EQ(fake.chip_settings[13] & 0x20, 0x20);
}

TEST_F(SpiTest, AResetWhoseSettingsCannotBeReadWritesNothingBack)
{
	open_stick();
	// The next settings read is answered with status 0xFB. Writing back after it would put
	// settings on the bridge that were not read from it.
	fake.scripted.push_back({0x20, 0xFB});
	testing::internal::CaptureStdout();
	EXPECT_EQ(spi_reset(7), 7);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(count(0x21), 0u);
}

TEST_F(SpiTest, ABusyResetByteIsSentAgain)
{
	open_stick();
	// The fourth byte is answered busy once. The fake leaves a busy transfer out of its pieces, so
	// the resend still makes sixteen and not seventeen.
	fake.transfer_status = [](int n) { return n == 3 ? 0xF8 : 0; };
	EXPECT_EQ(spi_reset(7), 0);
	EXPECT_EQ(fake.pieces.size(), 16u);
}

TEST_F(SpiTest, ATransferWhoseResetFailsMovesNoData)
{
	open_stick();
	// Unlike 0xF8, the status 0xF7 is not tried again: the reset stops at its fourth byte with
	// three taken. The 0x33 in rx would be overwritten if data had moved.
	fake.transfer_status = [](int n) { return n == 3 ? 0xF7 : 0; };
	std::vector<char> tx(60), rx(60, 0x33);
	testing::internal::CaptureStdout();
	EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 60), -1);
	EXPECT_EQ(logged(testing::internal::GetCapturedStdout()),
		  lines{"BITFURY: Error in spi_reset : SPISendReceive = [247]."});
	EXPECT_EQ(fake.pieces.size(), 3u);
	EXPECT_EQ(rx[0], 0x33);
	EXPECT_TRUE(spi_bus_reset_due());
}

TEST_F(SpiTest, BusNotAvailableFailsTheTransferWith247)
{
	open_stick();
	// Numbers 0 to 15 are the reset, so the first data piece is the one that fails. A status from
	// the bridge itself is returned as it is, here 0xF7 = 247, where a failed reset or a short
	// count gives -1.
	fake.transfer_status = [](int n) { return n >= 16 ? 0xF7 : 0; };
	std::vector<char> tx(80), rx(80);
	testing::internal::CaptureStdout();
	EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 80), 247);
	EXPECT_EQ(logged(testing::internal::GetCapturedStdout()),
		  lines{"BITFURY: Failed to transfer data [error=247]."});
}

TEST_F(SpiTest, ABusyPieceIsSentAgainUntilTaken)
{
	open_stick();
	fake.transfer_status = [](int n) { return n == 16 || n == 17 ? 0xF8 : 0; };
	std::vector<char> tx(60, 0x22), rx(60);
	EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 60), 0);
	// The single piece of 60 bytes is sent three times: numbers 16 and 17 are busy, 18 is taken.
	// This counter includes the busy tries.
	EXPECT_EQ(fake.transfers, 16 + 3);
	EXPECT_EQ((uint8_t)rx[59], 0x22 ^ 0x5A);
}

TEST_F(SpiTest, ABridgeBusyForeverFailsTheTransfer)
{
	open_stick();
	// The resends are bounded. When they run out the transfer reports 0 bytes received and returns
	// -1, not the busy status.
	fake.transfer_status = [](int n) { return n >= 16 ? 0xF8 : 0; };
	std::vector<char> tx(60), rx(60);
	testing::internal::CaptureStdout();
	EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 60), -1);
	EXPECT_EQ(logged(testing::internal::GetCapturedStdout()),
		  lines{"BITFURY: Failed to transfer data [expecting 60 bytes, got 0]."});
}

TEST_F(SpiTest, AShortCountFailsTheTransferWithBothCounts)
{
	const struct {
		int bytes, short_piece;
		const char *text;
	} cases[] = {{120, 16, "BITFURY: Failed to transfer data [expecting 60 bytes, got 59]."},
		     {70, 17, "BITFURY: Failed to transfer data [expecting 35 bytes, got 34]."}};
	for (auto c : cases) {
		fake_reset();
		open_stick();
		fake.short_transfer = c.short_piece;
		std::vector<char> tx(c.bytes), rx(c.bytes);
		testing::internal::CaptureStdout();
		EXPECT_EQ(spi_txrx(tx.data(), rx.data(), c.bytes), -1);
		EXPECT_EQ(logged(testing::internal::GetCapturedStdout()), lines{c.text});
	}
}

// The bus reset's every step says when it fails; the failing status is the
// bridge's own, or the USB layer's when the stick is gone.
TEST_F(SpiTest, EveryFailedStepOfTheBusResetSaysSo)
{
	// The bridge's status 0xFB prints as 251. The USB layer's failure is negative and prints as
	// unsigned: -2 becomes 4294967294, that is 2^32 - 2.
	const struct {
		uint8_t command;
		bool unplugged;
		const char *text;
	} cases[] = {
		{0x20, false, "BITFURY: Error in spi_reset : GetChipSettings = [251]."},
		{0x21, false, "BITFURY: Error in spi_reset : SetChipSettings = [251]."},
		{0x41, false, "BITFURY: Error in spi_reset : GetSPITransferSettings = [251]."},
		{0x40, false, "BITFURY: Error in spi_reset : SetSPITransferSettings = [251]."},
		{0x42, false, "BITFURY: Error in spi_reset : SPISendReceive = [251]."},
		{0, true, "BITFURY: Error in spi_reset : GetChipSettings = [4294967294]."},
	};
	for (auto c : cases) {
		fake_reset();
		open_stick();
		fake.failing_command = c.command;
		fake.failing_status = 0xFB;
		fake.unplugged = c.unplugged;
		std::vector<char> tx(10), rx(10);
		testing::internal::CaptureStdout();
		// Called directly, the reset hands back the caller's 7; inside a transfer the same failure
		// becomes -1.
		EXPECT_EQ(spi_reset(7), 7) << c.text;
		EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 10), -1) << c.text;
		// The transfer's own reset fails the same way: held back.
		EXPECT_EQ(logged(testing::internal::GetCapturedStdout()), lines{c.text});
	}
}

// A stick that keeps failing logs one line per step and chip, each naming
// its chip, then holds the repeats back.
TEST_F(SpiTest, ARepeatedFailureIsHeldBackPerChip)
{
	open_stick();
	fake.unplugged = true;
	std::vector<char> tx(10), rx(10);
	testing::internal::CaptureStdout();
	// The last 0 comes after chip 1 has failed: it must still be held back, so the gate has to
	// remember each chip and not just the latest one. Chips count from 0 here and from 1 in the
	// text.
	for (int chip : {0, 0, 0, 1, 1, 0}) {
		spi_failure_chip(chip);
		EXPECT_EQ(spi_txrx(tx.data(), rx.data(), 10), -1);
	}
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(logged(out),
		  (lines{"BITFURY chip #1: Error in spi_reset : GetChipSettings = [4294967294].",
			 "BITFURY chip #2: Error in spi_reset : GetChipSettings = [4294967294]."}));
	// Each on a line of its own, stamped by the logger.
	EXPECT_EQ(out.rfind(" [", 0), 0u) << out;
}

TEST(SpiFailureGate, OneLinePerQuietTimeWithTheRepeatsSinceTheLast)
{
	// The quiet time is 10 and runs from the last line printed, not from the last failure: 110.0
	// prints although 109.9 was held back just before. It reports the three held since 100.0, and
	// 140.0 the one at 115.0.
	const struct {
		double at;
		bool prints;
		int repeated;
	} steps[] = {{100.0, true, 0}, {100.1, false, 0}, {105.0, false, 0}, {109.9, false, 0},
		     {110.0, true, 3}, {115.0, false, 0}, {140.0, true, 1},  {150.5, true, 0}};
	spi_failure_gate gate{};
	for (auto s : steps) {
		// Starts at -1, so a gate that prints without setting the count is caught.
		int repeated = -1;
		EXPECT_EQ(gate.due(s.at, &repeated), s.prints) << s.at;
		if (s.prints) {
			EXPECT_EQ(repeated, s.repeated) << s.at;
		}
	}
}

TEST_F(SpiTest, NoBridgeEndsTheProcessWithStatusOne)
{
	// SetUp left no stick open, so the transfer has to look for one itself. The exit happens in
	// the child process that EXPECT_EXIT starts, and the test program goes on.
	fake.listed = 0;
	std::vector<char> tx(10), rx(10);
	EXPECT_EXIT(spi_txrx(tx.data(), rx.data(), 10), testing::ExitedWithCode(1), "");
}

TEST_F(SpiTest, AWellWiredStickPassesThePortCheckAndStaysOpen)
{
	testing::internal::CaptureStdout();
	EXPECT_TRUE(spi_init());
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "Testing device 1 : SERIAL=FAKE01,  Path=[fake-hidraw0]\r\n");
	EXPECT_EQ(hndZorlin, (hid_device *)&fake);
	// GP0 and GP6 driven high, GP4 the chip select.
	EXPECT_EQ(fake.chip_settings[4 + 4], 1);
	EXPECT_EQ(fake.chip_settings[13], 0x41);
	// 0x51 covers bits 0, 4 and 6. A clear direction bit means output.
	EXPECT_EQ(fake.chip_settings[15] & 0x51, 0);
	// Last settings: 200 kbit/s, mode 0, one byte per transfer.
	EXPECT_EQ(fake.spi_settings[20], 0);
	EXPECT_EQ(fake.spi_settings[18], 1);
	// With a stick already open, spi_init succeeds without sending anything, so the number of
	// writes must not grow.
	size_t writes = fake.writes.size();
	EXPECT_TRUE(spi_init());
	EXPECT_EQ(fake.writes.size(), writes);
}

TEST_F(SpiTest, ASerialTheLocaleCannotConvertIsPrintedWithMarks)
{
	// Each character that cannot be converted gives one mark, not one for each of its encoded
	// bytes, and the text after it is kept.
	fake.first_serial = L"EMU \u00e9\u4e2d 7";
	testing::internal::CaptureStdout();
	EXPECT_TRUE(spi_init());
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		  "Testing device 1 : SERIAL=EMU ?? 7,  Path=[fake-hidraw0]\r\n");
}

TEST_F(SpiTest, AMiswiredStickFailsThePortCheckWithTheLevelItRead)
{
	// The check wants to see GP5 at both levels, so a pin stuck at 1 fails where 0 is expected and
	// a pin stuck at 0 where 1 is.
	const struct {
		int stuck;
		const char *text;
	} cases[] = {{1, "Error : Expected reading pin value 0 but read [1]."},
		     {0, "Error : Expected reading pin value 1 but read [0]."}};
	for (auto c : cases) {
		fake_reset();
		// With a handle left open, spi_init would return true without checking the pins.
		hndZorlin = nullptr;
		fake.gp5_stuck = c.stuck;
		testing::internal::CaptureStdout();
		EXPECT_FALSE(spi_init());
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find(c.text), std::string::npos) << out;
		EXPECT_EQ(hndZorlin, nullptr);
	}
}

TEST_F(SpiTest, EveryListedBridgeIsTriedInTurn)
{
	fake.listed = 3;
	// The stuck pin makes each bridge fail its check, which is what sends the search on to the
	// next one.
	fake.gp5_stuck = 1;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(spi_init());
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Testing device 2 : SERIAL=,  Path=[fake-hidraw1]\r\n"),
		  std::string::npos)
		<< out;
	EXPECT_NE(out.find("Testing device 3 : SERIAL=,  Path=[fake-hidraw2]\r\n"),
		  std::string::npos)
		<< out;
}

TEST_F(SpiTest, AFailedCommandInThePortCheckNamesTheCommandAndStatus)
{
	fake.scripted.push_back({0x20, 0xFB});
	testing::internal::CaptureStdout();
	EXPECT_FALSE(spi_init());
	lines out = logged(testing::internal::GetCapturedStdout());
	// Only the last line is compared, as the line naming the device under test comes before it.
	EXPECT_EQ(out.back(), "Error in GetChipSettings [251].");
}

} // namespace
