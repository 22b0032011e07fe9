// Jobs on the emulated chips: switching, the nonce search and how found
// nonces appear in the result slots.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emu/job.h"
#include "emu/nonce_code.h"
#include "emu/search.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::kBenchmarkNonce;
using emutest::Session;
using emutest::Stream;
using Words = std::vector<uint32_t>;

// Sends a job to the chip at `position`; returns its 17 reply words.
Words send_job(Host &h, int position, const Words &job)
{
	std::vector<uint8_t> miso =
		h.transfer(Stream().brk().fasync(position).write(0x3000, job).bytes());
	// The reply starts one byte later for each chip further along the chain: at byte 4 for chip 0,
	// at byte 5 for chip 1.
	return emutest::reply_words(miso, static_cast<size_t>(position) + 4);
}

// A session whose first `chips` chips are brought up.
struct Fixture {
	// Declared before `host` because members are built in this order: the configuration must be
	// applied before the bridge is opened, and the session outlives the host on teardown.
	Session session;
	Host host;
	explicit Fixture(const std::string &json, int chips = 1) : session(json)
	{
		// Has to come before the chip streams, as its bus reset puts the chain's parser into step.
		host.power_on();
		for (int i = 0; i < chips; i++)
			host.transfer(Stream().brk().fasync(i).bring_up().bytes());
	}
};

TEST(Mining, BenchmarkFoundByWindowWithHintsOff)
{
	char json[160];
	// The window runs from 1000 below the nonce to 999 above it, so the search itself must find
	// it, with no hint to give it away.
	std::snprintf(json, sizeof json, R"({"hints": [], "window": {"start": %u, "count": 2000}})",
		      kBenchmarkNonce - 1000);
	Fixture f(json);
	Words job = emutest::benchmark_job();
	// With the default switching, writes 2 and 4 switch jobs. A reply shows only the switches of
	// earlier writes, so the fourth still has the old job word and an empty slot 0, and the fifth
	// shows both changed.
	Words before;
	for (int i = 0; i < 4; i++)
		before = send_job(f.host, 0, job);
	Words after = send_job(f.host, 0, job);
	EXPECT_EQ(after[0], 0x344620f0u) << "slot 0, offset 0";
	EXPECT_NE(after[16], before[16]) << "job word toggled";
	for (int i = 1; i < 16; i++)
		EXPECT_EQ(after[i], 0u);
	auto nonces = f.session.lines("nonce");
	ASSERT_EQ(nonces.size(), 1u);
	EXPECT_EQ(emutest::field(nonces[0], "nonce"), kBenchmarkNonce);
	EXPECT_EQ(emutest::field(nonces[0], "raw"), 0x344620f0);
	EXPECT_EQ(emutest::field(nonces[0], "offset"), 0);
	EXPECT_EQ(emutest::field(nonces[0], "valid"), 1);
	auto switches = f.session.lines("switch");
	// The first switch only starts the job, as nothing ran before it; the second one finishes it
	// and carries its result.
	ASSERT_EQ(switches.size(), 2u);
	EXPECT_EQ(emutest::words_field(switches[1], "finished"), job);
	EXPECT_EQ(emutest::field(switches[1], "found"), 1);
}

TEST(Mining, NothingIsReportedWithoutHintsOrWindow)
{
	Fixture f(R"({"hints": []})");
	Words job = emutest::benchmark_job();
	Words reply;
	// Seven writes switch at 2, 4 and 6, so two runs of the job have finished by the last reply
	// and still left every slot empty.
	for (int i = 0; i < 7; i++)
		reply = send_job(f.host, 0, job);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(reply[i], 0u);
	EXPECT_TRUE(f.session.lines("nonce").empty());
}

TEST(Mining, AJobWithAWrongMs3FindsNothingEvenWithTheHint)
{
	Fixture f("{}");
	Words job = emutest::benchmark_job();
	// Words 8 to 15 are ms3; the midstate before them and m7, ntime and nbits after them stay
	// correct, so ms3 alone makes the hinted nonce fail.
	for (int i = 8; i < 16; i++)
		job[i] = 0;
	for (int i = 0; i < 7; i++)
		send_job(f.host, 0, job);
	EXPECT_TRUE(f.session.lines("nonce").empty());
}

TEST(Mining, OffsetsAndSlotsRotateFromReportToReport)
{
	Fixture f("{}");
	Words job = emutest::benchmark_job();
	for (int i = 0; i < 16; i++)
		send_job(f.host, 0, job);
	// One more write, because the result of the job finished at write 16 shows only in the reply
	// after it.
	Words reply = send_job(f.host, 0, job);
	auto nonces = f.session.lines("nonce");
	ASSERT_EQ(nonces.size(), 7u) << "jobs finished at writes 4, 6, ..., 16";
	for (size_t i = 0; i < nonces.size(); i++) {
		int offset = static_cast<int>(i % qxemu::kNonceOffsets);
		EXPECT_EQ(emutest::field(nonces[i], "offset"), offset);
		EXPECT_EQ(emutest::field(nonces[i], "slot"), static_cast<long long>(i));
		uint32_t raw = reply[i];
		EXPECT_EQ(emutest::field(nonces[i], "raw"), raw);
		// The same nonce is reported under a different offset from one slot to the next, so a raw
		// word can be decoded only with the offset that belongs to its slot.
		EXPECT_EQ(qxemu::chip_decode(raw) + qxemu::kNonceOffset[offset], kBenchmarkNonce);
	}
}

TEST(Mining, SwitchOnEveryKthJobWrite)
{
	Fixture f(R"({"bridges": [{"switch_every": 3}]})");
	Words job = emutest::benchmark_job();
	std::vector<uint32_t> words;
	for (int i = 0; i < 8; i++)
		words.push_back(send_job(f.host, 0, job)[16]);
	// Reply k shows the switches after writes 3 and 6.
	std::vector<uint32_t> want = {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
	// The third write's own reply, at index 2, still reads 0; the flip appears at index 3, and the
	// flip back at index 6.
	EXPECT_EQ(words, want);
	EXPECT_EQ(f.session.lines("switch").size(), 2u);
}

TEST(Mining, SwitchAfterAnInterval)
{
	Fixture f(R"({"bridges": [{"switch_ms": 40}]})");
	Words job = emutest::benchmark_job();
	auto start = std::chrono::steady_clock::now();
	auto deadline = start + std::chrono::seconds(10);
	uint32_t word = send_job(f.host, 0, job)[16];
	int toggles = 0;
	// Counts changes of the job word instead of writes, since how many writes fit into an interval
	// depends on the machine; the deadline keeps a chip that never switches from hanging the test.
	while (toggles < 2 && std::chrono::steady_clock::now() < deadline) {
		uint32_t now = send_job(f.host, 0, job)[16];
		toggles += now != word;
		word = now;
		std::this_thread::yield();
	}
	ASSERT_EQ(toggles, 2);
	ASSERT_EQ(f.session.lines("switch").size(), 2u);
	// `start` lies before the first switch, so the measured time can only exceed the gap between
	// the two, and a slow host cannot fail this check.
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40))
		<< "a whole interval between them";
}

TEST(Mining, ChipsOfOneChainRunTheirOwnJobs)
{
	Fixture f(R"({"bridges": [{"chips": 2}]})", 2);
	Words bench = emutest::benchmark_job(), other = bench;
	other[17] ^= 1; // another ntime: the hint does not solve it
	for (int i = 0; i < 5; i++) {
		send_job(f.host, 0, bench);
		send_job(f.host, 1, other);
	}
	auto nonces = f.session.lines("nonce");
	ASSERT_EQ(nonces.size(), 1u);
	EXPECT_EQ(emutest::field(nonces[0], "chip"), 0);
	for (const std::string &line : f.session.lines("switch")) {
		Words finished = emutest::words_field(line, "finished");
		// A chip's first switch finishes no job and has an empty list, so it is passed over.
		if (!finished.empty()) {
			EXPECT_EQ(finished, emutest::field(line, "chip") == 0 ? bench : other);
		}
	}
}

TEST(RangeSearch, CoversItsPartOfTheRange)
{
	Words words = emutest::benchmark_job();
	qxemu::ChipJob job = qxemu::job_from_words(words.data());
	qxemu::RangeSearch search;
	// The `ull` suffix makes the upper bound a 64-bit sum, which would not wrap past 0xFFFFFFFF;
	// here it is 0xef8b2c05.
	search.start(job, 3, kBenchmarkNonce - 5000, kBenchmarkNonce + 5000ull);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!search.done() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	// Checked before the result, so that running out of time is not mistaken for a search that
	// missed the nonce.
	ASSERT_TRUE(search.done());
	// The braces make a list holding this one nonce; parentheses would make a vector of that many
	// zeros.
	EXPECT_EQ(search.stop(), Words{kBenchmarkNonce});
}

TEST(RangeSearch, AWholeRangeSearchStopsAtTheNextSwitch)
{
	// Without hints or a window, `search_threads` sets the chip searching all the nonces, where
	// the same empty hints alone search nothing.
	Fixture f(R"({"hints": [], "search_threads": 2})");
	Words job = emutest::benchmark_job();
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 8; i++)
		send_job(f.host, 0, job);
	// The writes must not wait for a full search: each switch has to cut the running one short.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
	// Eight writes switch at 2, 4, 6 and 8.
	EXPECT_EQ(f.session.lines("switch").size(), 4u);
}

} // namespace
