// The chain's stream parser and chip detection as the miner performs it.
#include <gtest/gtest.h>

#include "emu/emulator.h"
#include "emu/job.h"
#include "tests/emu/host.h"

namespace
{

using emutest::block_1000;
using emutest::detection_job;
using emutest::detection_writes;
using emutest::Host;
using emutest::kEnaconf;
using emutest::kOsc54;
using emutest::Session;
using emutest::Stream;
using emutest::Write;
using Words = std::vector<uint32_t>;

// Starts with a break byte and one 0x05 byte per position, so the writes that follow are addressed
// to the chip at `position`. The last of those writes is the detection job, so this stream also
// counts as the chip's first job write.
std::vector<uint8_t> detection_stream(int position)
{
	Stream s;
	s.brk().fasync(position);
	for (const Write &w : detection_writes())
		s.write(w.addr, w.words);
	return s.bytes();
}

// Sends the job alone, with no bring-up registers, so the chip must already have had
// detection_stream for the same position.
std::vector<uint8_t> poll_stream(int position)
{
	return Stream().brk().fasync(position).write(0x3000, detection_job()).bytes();
}

// The reply words begin after one break byte, `position` fasync bytes and a three-byte write
// header. For position 2 the header is bytes 3 to 5 and the first word starts at byte 6.
uint32_t poll_job_word(Host &h, int position)
{
	std::vector<uint8_t> miso = h.transfer(poll_stream(position));
	Words reply = emutest::reply_words(miso, static_cast<size_t>(position) + 4);
	EXPECT_EQ(reply.size(), 17u);
	// The fallback is neither 0 nor all ones, so a short reply can't pass for a job word in the
	// callers' checks.
	return reply.size() == 17 ? reply[16] : 0x12345678;
}

// Looks the chip up under the emulator's lock. The Session must have a bridge with the default
// serial, and callers inspect the chip only after their transfer has returned.
qxemu::Chip *chip(int position)
{
	std::lock_guard<std::mutex> hold(qxemu::emulator_lock());
	return qxemu::find_bridge("EMU0001")->chain().chip(position);
}

TEST(ChainParser, DetectionStreamBecomesTheRegisterWrites)
{
	Session s(R"({"bridges": [{"chips": 3}]})");
	Host h;
	h.power_on();
	h.transfer(detection_stream(2));
	std::vector<Write> want = detection_writes();
	auto lines = s.lines("write");
	ASSERT_EQ(lines.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(emutest::field(lines[i], "chip"), 2) << i;
		// Checks one trace line per write, in sending order. field() turns a JSON true into 1, so
		// the same comparison serves numbers and flags.
		EXPECT_EQ(emutest::field(lines[i], "addr"), want[i].addr) << i;
		EXPECT_EQ(emutest::words_field(lines[i], "words"), want[i].words) << i;
		EXPECT_EQ(emutest::field(lines[i], "present"), 1) << i;
	}
	EXPECT_EQ(chip(2)->registers().at(0x6000), kOsc54);
	EXPECT_EQ(chip(2)->registers().at(0x7080), kEnaconf);
	// The chips ahead of position 2 saw the same bytes go by and must have kept none of them.
	EXPECT_TRUE(chip(0)->registers().empty());
	EXPECT_TRUE(chip(1)->registers().empty());
}

TEST(ChainParser, ParserStateCarriesAcrossAnyPieceSize)
{
	// The stream is 310 bytes long, so these sizes give 310, 45, 6 and 6 transfers, and the cuts
	// fall inside headers and words. The job write alone takes 71 bytes and so never fits in one
	// piece.
	for (size_t piece : {1, 7, 59, 60}) {
		Session s(R"({"bridges": [{"chips": 2}]})");
		Host h;
		h.power_on();
		h.transfer(detection_stream(1), piece);
		EXPECT_EQ(s.lines("write").size(), detection_writes().size()) << piece;
		EXPECT_EQ(chip(1)->registers().at(0x1000), block_1000()) << piece;
		EXPECT_EQ(chip(1)->registers().at(0x3000), detection_job()) << piece;
	}
}

TEST(ChainDetection, PresentChipsToggleWithinTwoPolls)
{
	Session s(R"({"bridges": [{"chips": 2}]})");
	Host h;
	h.power_on();
	for (int position = 0; position < 2; position++) {
		h.transfer(detection_stream(position));
		// The default is a switch every two job writes. The job in detection_stream was write 1,
		// so the two polls are writes 2 and 3, which lie on either side of a switch. Without that
		// first job both polls would read the same word.
		uint32_t first = poll_job_word(h, position);
		EXPECT_TRUE(first == 0 || first == 0xFFFFFFFF) << position;
		EXPECT_NE(poll_job_word(h, position), first) << position;
	}
}

TEST(ChainDetection, AbsentPositionBehaviours)
{
	struct {
		const char *absent;
		bool fixed_word;
		uint32_t word;
	} cases[] = {{"echo", false, 0}, {"zero", true, 0}, {"ones", true, 0xFFFFFFFF}};
	for (auto c : cases) {
		Session s(std::string(R"({"bridges": [{"chips": 1, "absent": ")") + c.absent +
			  "\"}]}");
		Host h;
		h.power_on();
		// With one chip configured, position 1 is the first place past the end of the chain.
		h.transfer(detection_stream(1));
		for (int poll = 0; poll < 30; poll++) {
			uint32_t word = poll_job_word(h, 1);
			// A fixed word has to hold over all 30 polls, since a word that ever changed would
			// look like a chip. For the echo one poll is enough, so that branch leaves the loop.
			if (c.fixed_word) {
				ASSERT_EQ(word, c.word) << c.absent << " poll " << poll;
			} else {
				EXPECT_NE(word, 0u) << "echo is neither 0 nor all ones";
				EXPECT_NE(word, 0xFFFFFFFFu);
				break;
			}
		}
		// A write to an absent position is still traced, but marked as not present.
		auto writes = s.lines("write");
		ASSERT_FALSE(writes.empty());
		EXPECT_EQ(emutest::field(writes[0], "present"), 0) << c.absent;
	}
}

TEST(ChainDetection, ChainLongerThanAHundredChips)
{
	Session s(R"({"bridges": [{"chips": 120}]})");
	Host h;
	h.power_on();
	// The 110 position bytes alone overflow one 60-byte piece, so both the addressing and the
	// reply, which starts at byte 114, run across several transfers.
	h.transfer(detection_stream(110));
	uint32_t first = poll_job_word(h, 110);
	EXPECT_NE(poll_job_word(h, 110), first);
	EXPECT_EQ(chip(110)->registers().at(0x6000), kOsc54);
	EXPECT_EQ(emutest::field(s.lines("write")[0], "chip"), 110);
}

} // namespace
