// When a chip on real time posts its results: at the job's end or the
// moment its search reaches each nonce, and whether a re-run of the same
// job posts them again into other slots. Every post is traced with its
// job, and a nonce a chip posts again is marked as a re-find.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "emu/job.h"
#include "emu/nonce_code.h"
#include "emu/sha256.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::Session;
using Clock = std::chrono::steady_clock;
using Words = std::vector<uint32_t>;

// A block header whose one solution lies about a fifth of the way through
// the nonces, so that a search in ascending order reaches it early.
const char kHeader76[] = "0200000007d800206f13c917b7debedcd1ef14b272a37f72f0885db2aa05000000000000"
			 "5422d31cddaf78454aa45837b00f130be5d41a1e63aecea6381359319b05141a5ff1444e"
			 "e5e1081a";
constexpr uint32_t kEarlyNonce = 0x30611579;

uint32_t be_word(const char *hex)
{
	uint32_t w = 0;
	std::sscanf(hex, "%8x", &w);
	return w;
}

// The chip job of kHeader76: the chaining value after its first block and
// its next three words.
Words early_job()
{
	uint32_t block[16];
	for (int i = 0; i < 16; i++)
		block[i] = be_word(kHeader76 + 8 * i);
	qxemu::ChipJob job{};
	qxemu::sha256_compress(qxemu::kSha256Init, block, job.midstate);
	job.m7 = be_word(kHeader76 + 128);
	job.ntime = be_word(kHeader76 + 136);
	job.nbits = be_word(kHeader76 + 144);
	qxemu::job_fill_ms3(job);
	Words words(qxemu::kJobWords);
	qxemu::job_to_words(job, words.data());
	return words;
}

std::string config(const char *bridge_keys, double job_seconds, const char *hints)
{
	char json[400];
	std::snprintf(
		json, sizeof json,
		R"({"hints": %s, "bridges": [{"switching": "real_time", "time_scale": %.9g, %s}]})",
		hints, job_seconds / (4294967296.0 / 2e9), bridge_keys);
	return json;
}

std::vector<uint32_t> posted_nonces(const Words &reply)
{
	std::vector<uint32_t> out;
	for (int i = 0; i < 16; i++)
		if (reply[i])
			out.push_back(qxemu::chip_decode(reply[i]) + qxemu::kNonceOffset[i % 6]);
	return out;
}

TEST(Posting, ANonceGoesIntoItsSlotWhenTheSearchReachesItOrAtTheJobsEnd)
{
	ASSERT_TRUE(
		qxemu::job_nonce_passes(qxemu::job_from_words(early_job().data()), kEarlyNonce));
	struct {
		const char *posting;
		bool mid_job;
	} cases[] = {{"at_end", false}, {"when_found", true}};
	constexpr double kJob = 1.0;
	for (auto &c : cases) {
		SCOPED_TRACE(c.posting);
		std::string keys = std::string(R"("posting": ")") + c.posting + "\"";
		Session s(config(keys.c_str(), kJob, "[\"0x30611579\"]"));
		Host h;
		h.bring_up_chip();
		auto start0 = Clock::now();
		h.send_job(early_job());
		auto start1 = Clock::now();
		// Past the nonce (a fifth of the job) and before the job's end.
		std::this_thread::sleep_until(start1 + std::chrono::milliseconds(500));
		auto peek0 = Clock::now();
		Words reply = h.peek();
		auto peek1 = Clock::now();
		if (peek0 - start1 < std::chrono::milliseconds(250) ||
		    peek1 - start0 > std::chrono::milliseconds(950))
			GTEST_SKIP() << "the machine is too busy to peek within the job";
		EXPECT_EQ(reply[16], 0xFFFFFFFFu) << "the first run still runs";
		EXPECT_EQ(posted_nonces(reply).size(), c.mid_job ? 1u : 0u);
		EXPECT_EQ(s.lines("nonce").size(), c.mid_job ? 1u : 0u);
		// The post is traced before the reply the peek read.
		auto all = s.lines();
		auto at = [&](const char *ev) {
			size_t last = all.size();
			for (size_t i = 0; i < all.size(); i++)
				if (all[i].find(std::string("\"ev\":\"") + ev + "\"") !=
				    std::string::npos)
					last = i;
			return last;
		};
		if (c.mid_job) {
			EXPECT_LT(at("nonce"), at("reply"));
		}

		// Once the job has ended its nonce is posted in either mode, once.
		auto deadline = Clock::now() + std::chrono::seconds(30);
		while (s.lines("switch").size() < 2 && Clock::now() < deadline)
			h.peek();
		ASSERT_GE(s.lines("switch").size(), 2u);
		// Read after the switch: a reply is latched as its write begins,
		// and a held-up host may see the switch come while it goes on.
		reply = h.peek();
		EXPECT_EQ(posted_nonces(reply), Words{kEarlyNonce});
		auto nonces = s.lines("nonce");
		ASSERT_EQ(nonces.size(), 1u);
		EXPECT_EQ(emutest::words_field(nonces[0], "job"), early_job());
		EXPECT_EQ(emutest::field(nonces[0], "refind"), 0);
		EXPECT_EQ(emutest::field(s.lines("switch")[1], "found"), 1);
	}
}

TEST(Posting, ARerunPostsItsResultsAgainOnlyIntoOtherSlotsWhenAsked)
{
	struct {
		const char *keys;
		bool again;
	} cases[] = {
		{R"("rerun": "same_slots")", false},
		{R"("rerun": "other_slots")", true},
		{R"("rerun": "other_slots", "posting": "when_found")", true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.keys);
		// Jobs of about 0.1 s: a host held up for sixteen of them (the
		// slots would wrap) is past what a loaded machine does.
		Session s(config(c.keys, 0.05, "[\"0xef8b187d\"]"));
		Host h;
		h.bring_up_chip();
		Words job = emutest::benchmark_job();
		h.send_job(job); // written once: every later run is a re-run
		Words reply;
		auto deadline = Clock::now() + std::chrono::seconds(30);
		while (s.lines("switch").size() < 5 && Clock::now() < deadline)
			reply = h.peek();
		// A reply is latched as its write begins, and a held-up host (a
		// loaded machine) may see the chip post while the write goes on:
		// take a reply that shows just the posts traced before it.
		size_t traced = 0;
		do {
			traced = s.lines("nonce").size();
			reply = h.peek();
		} while (posted_nonces(reply).size() != traced && Clock::now() < deadline);
		auto switches = s.lines("switch");
		ASSERT_GE(switches.size(), 5u);
		size_t runs = switches.size() - 1; // finished runs at the last switch
		auto nonces = s.lines("nonce");
		size_t want = c.again ? runs : 1;
		// Posting when found, the run under way may have posted already.
		if (nonces.size() == runs + 1 &&
		    std::string(c.keys).find("when_found") != std::string::npos)
			want = runs + 1;
		ASSERT_EQ(nonces.size(), want);
		for (size_t i = 0; i < nonces.size(); i++) {
			EXPECT_EQ(emutest::field(nonces[i], "slot"), static_cast<long long>(i));
			EXPECT_EQ(emutest::field(nonces[i], "refind"), i > 0)
				<< "the first find only";
			EXPECT_EQ(emutest::words_field(nonces[i], "job"), job);
		}
		EXPECT_EQ(posted_nonces(reply), Words(traced, emutest::kBenchmarkNonce));
		for (size_t i = 2; i < switches.size(); i++)
			EXPECT_EQ(emutest::field(switches[i], "found"), 1)
				<< "a re-run finds it again";
	}
}

TEST(Posting, ANonceIsAReFindOnlyWhileTheChipHoldsItsJob)
{
	// The benchmark job run twice (a re-find), then another job until the
	// chip has let the benchmark go, then the benchmark job again: the
	// host's work of another copy of the header, so a first find.
	Session s(config(R"("posting": "at_end")", 0.01, "[\"0xef8b187d\"]"));
	Host h;
	h.bring_up_chip();
	Words bench = emutest::benchmark_job(), other = bench;
	other[17] ^= 1;
	// Counted by the job each switch finished, not by switches: a host
	// held up for a few job times (a loaded machine) finds the chip has
	// switched several times on what it held before the write.
	auto run_until = [&](const Words &job, size_t finished) {
		size_t from = s.lines("switch").size(), done = 0;
		auto deadline = Clock::now() + std::chrono::seconds(30);
		while (done < finished && Clock::now() < deadline) {
			h.send_job(job);
			auto switches = s.lines("switch");
			done = 0;
			for (size_t i = from; i < switches.size(); i++)
				if (emutest::words_field(switches[i], "finished") == job)
					done++;
		}
		ASSERT_GE(done, finished);
	};
	run_until(bench, 2);
	size_t before = s.lines("nonce").size();
	run_until(other, 2);
	size_t left = s.lines("nonce").size();
	run_until(bench, 1);
	auto nonces = s.lines("nonce");
	ASSERT_GE(before, 1u);
	ASSERT_GT(nonces.size(), left);
	for (size_t i = 0; i < nonces.size(); i++)
		EXPECT_EQ(emutest::field(nonces[i], "refind"), i != 0 && i != left) << "post " << i;
}

} // namespace
