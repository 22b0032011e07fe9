// Chips on real time: a chip works through its nonces at its hash rate
// and moves on to the queued job by itself, again and again on the same
// job until another is written, whether or not the host comes back; a
// repeated run writes the same results into the same slots; a drifting
// job time swings about its start value.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "emu/emulator.h"
#include "emu/nonce_code.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::kBenchmarkNonce;
using emutest::Session;
using emutest::Stream;
using Clock = std::chrono::steady_clock;
using Words = std::vector<uint32_t>;

// Jobs of 100 ms: 2^32 nonces at 2e9 per second take 2.147 s of chip time.
constexpr double kJobSeconds = 0.1;
const double kScale = kJobSeconds / (4294967296.0 / 2e9);

std::string real_time_config()
{
	char json[160];
	std::snprintf(json, sizeof json,
		      R"({"bridges": [{"switching": "real_time", "time_scale": %.9g}]})", kScale);
	return json;
}

// Whole jobs a chip started between `started` (bracketed by the two
// times) and the peek (bracketed too) can have finished: the least and
// the most.
std::pair<long, long> finishes(Clock::time_point start0, Clock::time_point start1,
			       Clock::time_point peek0, Clock::time_point peek1)
{
	auto jobs = [](Clock::duration d) {
		return static_cast<long>(
			std::floor(std::chrono::duration<double>(d).count() / kJobSeconds));
	};
	return {jobs(peek0 - start1), jobs(peek1 - start0)};
}

TEST(RealTime, AChipLeftAloneSwitchesOnTimeAndRepeatsItsQueuedJob)
{
	Session s(real_time_config());
	Host h;
	h.bring_up_chip();
	Words job = emutest::benchmark_job();
	auto start0 = Clock::now();
	EXPECT_EQ(h.send_job(job)[16], 0u) << "idle until now";
	auto start1 = Clock::now();
	std::vector<uint32_t> seen;
	long finished = 0;
	for (double at : {1.5, 2.5}) {
		std::this_thread::sleep_until(
			start1 + std::chrono::duration_cast<Clock::duration>(
					 std::chrono::duration<double>(at * kJobSeconds)));
		auto peek0 = Clock::now();
		Words reply = h.peek();
		auto peek1 = Clock::now();
		auto [least, most] = finishes(start0, start1, peek0, peek1);
		auto switches = s.lines("switch");
		finished = static_cast<long>(switches.size()) - 1; // the first one started the job
		EXPECT_GE(finished, least) << "at " << at << " job times";
		EXPECT_LE(finished, most) << "at " << at << " job times";
		EXPECT_EQ(reply[16], switches.size() % 2 ? 0xFFFFFFFFu : 0u)
			<< "the job word toggled at each switch";
		seen.push_back(reply[16]);
		// The queued job ran again and again, each run repeating the last
		// exactly: its one nonce stays in slot 0 and no later slot fills.
		EXPECT_EQ(qxemu::chip_decode(reply[0]) + qxemu::kNonceOffset[0], kBenchmarkNonce);
		for (int i = 1; i < 16; i++)
			EXPECT_EQ(reply[i], 0u) << "slot " << i;
		for (size_t i = 1; i < switches.size(); i++) {
			EXPECT_EQ(emutest::words_field(switches[i], "finished"), job);
			EXPECT_EQ(emutest::field(switches[i], "repeat"), i > 1) << "switch " << i;
		}
	}
	EXPECT_GE(finished, 2) << "left alone for two job times";
	EXPECT_NE(seen[0], seen[1]) << "one more switch between the peeks";
	EXPECT_EQ(s.lines("nonce").size(), 1u) << "a repeat reports nothing new";
}

TEST(RealTime, AJobWrittenAgainRunsAsANewJob)
{
	// The host writes the job again while it runs: the next run is not a
	// repeat, so its nonce lands in the next slot.
	Session s(real_time_config());
	Host h;
	h.bring_up_chip();
	Words job = emutest::benchmark_job();
	h.send_job(job);
	auto deadline = Clock::now() + std::chrono::seconds(30);
	while (s.lines("switch").size() < 3 && Clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		h.send_job(job);
	}
	Words reply = h.peek();
	ASSERT_GE(s.lines("switch").size(), 3u);
	for (const std::string &line : s.lines("switch"))
		EXPECT_EQ(emutest::field(line, "repeat"), 0) << line;
	EXPECT_EQ(qxemu::chip_decode(reply[0]) + qxemu::kNonceOffset[0], kBenchmarkNonce);
	EXPECT_EQ(qxemu::chip_decode(reply[1]) + qxemu::kNonceOffset[1], kBenchmarkNonce);
	// The trace tells the first find from the re-finds of the same job.
	auto nonces = s.lines("nonce");
	ASSERT_GE(nonces.size(), 2u);
	for (size_t i = 0; i < nonces.size(); i++)
		EXPECT_EQ(emutest::field(nonces[i], "refind"), i > 0) << nonces[i];
}

TEST(RealTime, AWrittenJobRunsWhenTheRunningOneEnds)
{
	Session s(real_time_config());
	Host h;
	h.bring_up_chip();
	Words bench = emutest::benchmark_job(), other = bench;
	other[17] ^= 1; // another ntime: the hint does not solve it
	h.send_job(bench);
	h.send_job(other); // queued while the benchmark job runs
	auto deadline = Clock::now() + std::chrono::seconds(30);
	while (s.lines("switch").size() < 3 && Clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		h.peek();
	}
	auto switches = s.lines("switch");
	ASSERT_GE(switches.size(), 3u);
	EXPECT_EQ(emutest::words_field(switches[1], "finished"), bench);
	EXPECT_EQ(emutest::field(switches[1], "found"), 1);
	EXPECT_EQ(emutest::words_field(switches[2], "finished"), other);
	EXPECT_EQ(emutest::field(switches[2], "found"), 0);
}

TEST(RealTime, TheJobTimeFollowsRateScaleAndOscillator)
{
	struct {
		const char *bridge;
		double seconds;
	} cases[] = {
		{R"("switching": "real_time")", 4294967296.0 / 2e9},
		{R"("switching": "real_time", "hash_rate": 4e9)", 4294967296.0 / 4e9},
		{R"("switching": "real_time", "time_scale": 0.001)", 4294967296.0 / 2e9 * 0.001},
		{R"("switching": "real_time", "time_scale": 1e-9)", 0.001}, // the shortest job
	};
	for (auto &c : cases) {
		Session s(std::string(R"({"bridges": [{)") + c.bridge + "}]}");
		Host h;
		h.bring_up_chip();
		std::lock_guard<std::mutex> hold(qxemu::emulator_lock());
		qxemu::Chip *chip = qxemu::find_bridge("EMU0001")->chain().chip(0);
		EXPECT_NEAR(chip->job_seconds(), c.seconds, c.seconds * 1e-9) << c.bridge;
	}
}

TEST(RealTime, ADriftingJobTimeSwingsSlowerThenFasterAboutItsStart)
{
	// Jobs of 5 ms when the chip is brought up, drifting by 60 % over
	// periods of 0.2 s.
	constexpr double kBase = 0.005, kDrift = 0.6, kPeriod = 0.2;
	char json[200];
	std::snprintf(json, sizeof json,
		      R"({"bridges": [{"switching": "real_time", "time_scale": %.9g, "drift": %g,
		          "drift_period_s": %g}]})",
		      kBase / (4294967296.0 / 2e9), kDrift, kPeriod);
	Session s(json);
	Host h;
	h.bring_up_chip();
	{
		std::lock_guard<std::mutex> hold(qxemu::emulator_lock());
		qxemu::Chip *chip = qxemu::find_bridge("EMU0001")->chain().chip(0);
		struct {
			double at, factor;
		} moments[] = {{0, 1},
			       {kPeriod / 4, 1 + kDrift},
			       {kPeriod / 2, 1},
			       {3 * kPeriod / 4, 1 - kDrift},
			       {kPeriod, 1}};
		for (auto m : moments)
			EXPECT_NEAR(chip->job_seconds_at(m.at), kBase * m.factor, kBase * 1e-6)
				<< "first slower, then faster, at " << m.at << " s";
	}
	auto start0 = Clock::now();
	h.send_job(emutest::benchmark_job());
	auto start1 = Clock::now();
	// Left alone for ten whole periods: as many jobs as at the mean rate,
	// 1 / sqrt(1 - d^2) times those of the job time at the start.
	std::this_thread::sleep_until(start1 +
				      std::chrono::duration_cast<Clock::duration>(
					      std::chrono::duration<double>(10 * kPeriod)));
	auto peek0 = Clock::now();
	h.peek();
	auto peek1 = Clock::now();
	if (peek1 - peek0 + (start1 - start0) > std::chrono::milliseconds(40))
		GTEST_SKIP() << "the machine is too busy to time the periods";
	auto switches = s.lines("switch");
	double want = 10 * kPeriod / kBase / std::sqrt(1 - kDrift * kDrift);
	EXPECT_NEAR(static_cast<double>(switches.size() - 1), want, want * 0.08);
	// Each run starts at the job time of its own moment, within the swing
	// and on both sides of the start value.
	double least = 1, most = 0;
	for (const std::string &line : switches) {
		json_error_t err;
		json_t *obj = json_loads(line.c_str(), 0, &err);
		double job_s = json_real_value(json_object_get(obj, "job_s"));
		json_decref(obj);
		least = std::min(least, job_s);
		most = std::max(most, job_s);
	}
	EXPECT_GE(least, kBase * (1 - kDrift) * 0.999);
	EXPECT_LE(most, kBase * (1 + kDrift) * 1.001);
	EXPECT_LT(least, kBase * (1 - kDrift / 2));
	EXPECT_GT(most, kBase * (1 + kDrift / 2));
}

TEST(RealTime, WithoutAJobABroughtUpChipStaysIdle)
{
	Session s(R"({"bridges": [{"switching": "real_time", "time_scale": 1e-9}]})");
	Host h;
	h.bring_up_chip();
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_EQ(h.peek()[16], 0u);
	EXPECT_TRUE(s.lines("switch").empty());
}

} // namespace
