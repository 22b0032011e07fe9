// The hash meter, the status and device lines, the summary and the resets.
#include "engine/stats/stats.h"

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "mainroad_fixture.h"
#include "support/locks.h"
#include "support/util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// Checks the hash meter, status and device lines, summary and resets by feeding chosen numbers
// into the engine's global counters and comparing the text or values that come out. The fixture
// puts the fake device into a device table of one entry and starts the run's two time stamps at
// the same moment. The tests then move those stamps into the past instead of sleeping, call
// hashmeter, print_summary or zero_stats, and read globals, device fields or the captured log. As
// this state is shared by the whole process, set-up zeroes part of it and tear-down puts back the
// device table and the options.
class StatsTest : public mainroad::MainroadTest
{
protected:
	void SetUp() override
	{
		// The base set-up runs first and the base tear-down last, so the swapped device table
		// exists only inside the base fixture's lifetime.
		MainroadTest::SetUp();
		saved_devices = devices;
		saved_total_devices = total_devices;
		device_list[0] = &fake->dev;
		// The table and its length change together under the write lock, so a reader that holds
		// devices_lock cannot see one without the other.
		wr_lock(&devices_lock);
		devices = device_list;
		total_devices = 1;
		rw_unlock(&devices_lock);
		want_per_device_stats = false;
		total_mhashes_done = 0;
		local_work = total_ro = new_blocks = 0;
		// With both stamps equal no time has passed, so with the default interval no status line
		// is due until status_line_due moves total_tv_end back.
		qxtime(&total_tv_start);
		total_tv_end = total_tv_start;
		snprintf(datestamp, sizeof(datestamp), "[2030-01-02 03:04:05]");
		// An empty text stands for "no line was made"; the tests compare against it.
		statusline[0] = '\0';
	}

	void TearDown() override
	{
		// device_list is a member of this fixture and dies with it, so the global pointer must be
		// put back here or it would dangle in the next test.
		wr_lock(&devices_lock);
		devices = saved_devices;
		total_devices = saved_total_devices;
		rw_unlock(&devices_lock);
		// Some tests set the interval to 0 or 1. The "(5s)" texts and the weights computed with 5
		// in other tests depend on getting this value back.
		opt_log_interval = 5;
		want_per_device_stats = false;
		MainroadTest::TearDown();
	}

	// Moves the last status line seconds into the past.
	void status_line_due(int seconds)
	{
		// The stamp is set from the present time, not from its old value, so the distance is right
		// however long the test has already run. hash_lock is held because hashmeter works on the
		// same stamp.
		mutex_guard hold(&hash_lock);
		qxtime(&total_tv_end);
		total_tv_end.tv_sec -= seconds;
	}

	std::string current_statusline()
	{
		// The returned string is built before the guard is released, so the caller gets a copy
		// that a later hashmeter call cannot change.
		mutex_guard hold(&hash_lock);
		return statusline;
	}

	std::string device_line()
	{
		char buf[STATLINE_SIZE];
		get_statline(buf, sizeof(buf), &fake->dev);
		return buf;
	}

	std::string summary()
	{
		print_summary();
		return log->text();
	}

	struct qxpu_info *device_list[1];
	struct qxpu_info **saved_devices = nullptr;
	int saved_total_devices = 0;
};

double step_weight(double secs, double interval)
{
	// The weight of a new rate after secs, as decay_time uses it: new = (old + value * w) / (1 +
	// w). One second of five gives w = 0.181, a full interval gives 0.632. From 2.0 towards 8.0
	// over half a second, w is 0.095 and the result about 2.52.
	return 1.0 - 1.0 / exp(secs / interval);
}

TEST_F(StatsTest, DecayTimeSteps)
{
	// The weight when the step is as long as the interval. The first case, from 0 towards 10 over
	// 5 seconds, so ends at about 3.87 and not at 10.
	const double e_weight = 1.0 - 1.0 / M_E;
	struct {
		int log_interval;
		double start, value, secs, expect;
	} cases[] = {
		{5, 0.0, 10.0, 5.0, 10.0 * e_weight / (1.0 + e_weight)},
		{5, 4.0, 4.0, 1.0, 4.0},
		{5, 2.0, 8.0, 0.5, (2.0 + 8.0 * step_weight(0.5, 5)) / (1.0 + step_weight(0.5, 5))},
		// "--log 0": no averaging time, every step goes half way.
		{0, 2.0, 8.0, 1.0, 5.0},
		// An empty interval or a rate that is not finite changes nothing.
		{5, 3.0, 8.0, 0.0, 3.0},
		{5, 3.0, INFINITY, 1.0, 3.0},
		{5, 3.0, NAN, 1.0, 3.0},
	};
	for (const auto &c : cases) {
		// decay_time takes no interval argument; it reads this global, so it must be set before
		// the call.
		opt_log_interval = c.log_interval;
		double f = c.start;
		decay_time(&f, c.value, c.secs);
		EXPECT_NEAR(f, c.expect, 1e-12)
			<< c.start << " to " << c.value << " over " << c.secs;
	}
}

TEST_F(StatsTest, StatusLineOnlyWhenDue)
{
	struct timeval zero = {0, 0};
	// Thread -1 names no thread, and no hashes or time are reported, so the call can only look at
	// whether a status line is due.
	hashmeter(-1, &zero, 0);
	EXPECT_EQ(current_statusline(), "");
	EXPECT_EQ(fake->thr.last_report_tv.tv_sec, 0) << "no thread is touched";

	total_diff_accepted = 3;
	total_diff_rejected = 1;
	hw_errors = 2;
	// Six seconds against an interval of five, so the line is due with a second to spare.
	status_line_due(6);
	hashmeter(-1, &zero, 0);
	std::string line = current_statusline();
	EXPECT_EQ(line, "(5s):0.000 (avg):0.000h/s | A:3  R:1  HW:2  WU:0.0/m");

	// The next one is due only opt_log_interval seconds later.
	statusline[0] = '\0';
	// The line above must have moved total_tv_end to the present; otherwise this call would still
	// see six seconds gone and print again.
	hashmeter(-1, &zero, 0);
	EXPECT_EQ(current_statusline(), "");
}

TEST_F(StatsTest, StatusLineWithPerDeviceStats)
{
	want_per_device_stats = true;
	struct timeval zero = {0, 0};
	status_line_due(5);
	hashmeter(-1, &zero, 0);
	// A search from position 0 that must match at 0 is a test for a prefix. "ALL" sets the totals
	// apart from the lines of single devices.
	EXPECT_EQ(current_statusline().rfind("ALL (5s):", 0), 0u) << current_statusline();
}

TEST_F(StatsTest, ZeroIntervalsGiveFiniteRates)
{
	// "--log 0" prints on every call, also right after the start.
	opt_log_interval = 0;
	struct timeval zero = {0, 0};
	// Five million hashes in no time would be an infinite rate. The averages must ignore it, yet
	// the work itself still has to be counted, as 5.0 megahashes.
	hashmeter(0, &zero, 5000000);
	EXPECT_TRUE(std::isfinite(fake->thr.rolling));
	EXPECT_TRUE(std::isfinite(fake->dev.rolling));
	EXPECT_DOUBLE_EQ(fake->dev.total_mhashes, 5.0);
	std::string line = current_statusline();
	EXPECT_NE(line, "");
	EXPECT_EQ(line.find("nan"), std::string::npos) << line;
	EXPECT_EQ(line.find("inf"), std::string::npos) << line;
	EXPECT_TRUE(std::isfinite(total_secs));
}

TEST_F(StatsTest, DeviceLineAtMostOncePerInterval)
{
	want_per_device_stats = true;
	struct timeval one_second = {1, 0};
	hashmeter(0, &one_second, 1000000);
	// The stamp shows whether a device line was printed, so the test needs no search of the log. A
	// second call within the interval must leave it equal down to the microsecond.
	struct timeval printed = fake->dev.last_statline_tv;
	EXPECT_NE(printed.tv_sec, 0) << "the first call prints the device line";

	hashmeter(0, &one_second, 1000000);
	EXPECT_EQ(fake->dev.last_statline_tv.tv_sec, printed.tv_sec);
	EXPECT_EQ(fake->dev.last_statline_tv.tv_usec, printed.tv_usec);

	// Makes the next line due without waiting. The new stamp may fall in the same second as the
	// first one, hence the comparison with "greater or equal".
	fake->dev.last_statline_tv.tv_sec -= opt_log_interval;
	hashmeter(0, &one_second, 1000000);
	EXPECT_GE(fake->dev.last_statline_tv.tv_sec, printed.tv_sec) << "due again";
}

TEST_F(StatsTest, ThreadRatesReachDeviceAndTotals)
{
	struct timeval one_second = {1, 0};
	hashmeter(0, &one_second, 5000000);

	// The rate is damped twice, because the device averages its threads' averages and not their
	// raw rates. With w = 0.181, 5 MH/s gives the thread about 0.767, and that gives the device
	// about 0.118.
	double w = step_weight(1.0, 5);
	double thread_rate = 5.0 * w / (1.0 + w);
	EXPECT_NEAR(fake->thr.rolling, thread_rate, 1e-12);
	EXPECT_NEAR(fake->dev.rolling, thread_rate * w / (1.0 + w), 1e-12);
	EXPECT_DOUBLE_EQ(fake->dev.total_mhashes, 5.0);
	EXPECT_DOUBLE_EQ(total_mhashes_done, 5.0);
	EXPECT_NE(fake->thr.last_report_tv.tv_sec, 0);
	EXPECT_NE(fake->dev.last_well, 0);
}

TEST_F(StatsTest, DeviceRateSumsThreadsPastAnEmptyEntry)
{
	// The device's first thread failed its preparation; the second runs.
	struct thr_info *list[3] = {nullptr, &fake->thr, nullptr};
	// The sum has to pass over the null entry and go on to slot 1; stopping at the first null
	// would leave the device rate at 0.
	fake->dev.thr = list;
	fake->dev.threads = 2;
	struct timeval one_second = {1, 0};
	hashmeter(0, &one_second, 5000000);
	EXPECT_GT(fake->thr.rolling, 0.0);
	EXPECT_GT(fake->dev.rolling, 0.0);
	// list lives on this function's stack, so the device gets its own table back before the
	// function returns.
	fake->dev.thr = fake->thr_list;
	fake->dev.threads = 1;
}

TEST_F(StatsTest, UnknownThreadCountsOnlyTotals)
{
	struct timeval one_second = {1, 0};
	// No thread has number 7 here. Its two million hashes must reach the total without being
	// charged to the one device.
	hashmeter(7, &one_second, 2000000);
	EXPECT_DOUBLE_EQ(total_mhashes_done, 2.0);
	EXPECT_DOUBLE_EQ(fake->dev.total_mhashes, 0.0);
}

TEST_F(StatsTest, GlobalHashrateIsWholeMegahashes)
{
	struct timeval zero = {0, 0};
	mutex_lock(&hash_lock);
	total_mhashes_done = 0;
	mutex_unlock(&hash_lock);
	opt_log_interval = 1;
	// 10 MH over the one second since the last line: the rate moves from 0
	// towards 10 and is sent rounded to whole megahashes.
	status_line_due(1);
	hashmeter(-1, &zero, 10000000);
	// A decay_time step of one full interval from 0 towards 10 lands near 3.87, far enough above
	// one megahash that rounding cannot give 0.
	EXPECT_EQ(global_hashrate % 1000000, 0u);
	EXPECT_GT(global_hashrate, 0u);
}

TEST_F(StatsTest, DeviceLineFormat)
{
	// Averages divide by the seconds: 60 megahashes over 60 s are 1.000M, and 120 diff1 shares
	// over 60 s are 120.0 a minute. Digits are cut, not rounded, as 1234.5678 megahashes show as
	// 1.234G. In the last case 0.25 s is raised to 1 s, so one share gives 60.0 and not 240.0.
	struct {
		double rolling, total_mhashes, secs;
		double accepted, rejected;
		int hw, diff1;
		const char *expect;
	} cases[] = {
		{0.5, 60.0, 60.0, 2, 1, 3, 120,
		 "FAKE0                | (5s):500.0K (avg):1.000Mh/s | A:2 R:1 HW:3 WU:120.0/m"},
		{0.0, 0.0, 1.0, 0, 0, 0, 0,
		 "FAKE0                | (5s):0.000 (avg):0.000h/s | A:0 R:0 HW:0 WU:0.0/m"},
		// Below a second counts as one.
		{1234.5678, 2.0, 0.25, 0, 0, 0, 1,
		 "FAKE0                | (5s):1.234G (avg):2.000Mh/s | A:0 R:0 HW:0 WU:60.0/m"},
	};
	for (const auto &c : cases) {
		fake->dev.rolling = c.rolling;
		fake->dev.total_mhashes = c.total_mhashes;
		total_secs = c.secs;
		fake->dev.diff_accepted = c.accepted;
		fake->dev.diff_rejected = c.rejected;
		fake->dev.hw_errors = c.hw;
		fake->dev.diff1 = c.diff1;
		EXPECT_EQ(device_line(), c.expect);
	}
}

static void tagged_statline(char *buf, size_t bufsiz, struct qxpu_info *)
{
	// Appends to the text already in buf, so the test sees both that the hook ran and that it ran
	// after the common part.
	tailsprintf(buf, bufsiz, " [tail]");
}

TEST_F(StatsTest, DeviceLineCallsDriverHooks)
{
	fake->drv.get_statline = tagged_statline;
	EXPECT_EQ(device_line().substr(device_line().size() - 7), " [tail]");

	// A device whose driver never had its defaults filled in (an early
	// summary lists it) still gets its line.
	struct device_drv bare = {};
	// Apart from the name everything in this driver is zero, so its get_statline hook is a null
	// pointer that must not be called.
	bare.name = "BARE";
	struct qxpu_info raw = {};
	raw.drv = &bare;
	raw.device_id = 2;
	char buf[STATLINE_SIZE];
	get_statline(buf, sizeof(buf), &raw);
	EXPECT_EQ(std::string(buf).rfind("BARE2                | (5s):", 0), 0u) << buf;
}

TEST_F(StatsTest, SummaryWithOnePool)
{
	total_tv_end = total_tv_start;
	// 3723 s are 3600 + 120 + 3, the expected 1 hour, 2 minutes and 3 seconds. 1861.5 megahashes
	// over that time are 0.5 MH/s; dividing by the stale total_secs would give 18.6.
	total_tv_start.tv_sec -= 3723;
	total_secs = 100.0;          // the last status line's, long ago: not used
	total_mhashes_done = 1861.5; // 0.5 MH/s over the run: shown in kilohashes
	std::string text = summary();

	for (const char *line :
	     {"\nSummary of runtime statistics:\n", "Started at [2030-01-02 03:04:05]",
	      "Pool: http://pool.example:8332", "Runtime: 1 hrs : 2 mins : 3 secs",
	      "Average hashrate: 500.0 Kilohash/s", "Solved blocks: 0", "Best share difficulty: 0",
	      "Share submissions: 0", "Hardware errors: 0",
	      "Work Utility (diff1 shares solved / min): 0.00/min\n",
	      "New blocks detected on network: 0\n", "Summary of per device statistics:\n",
	      "FAKE0  "})
		EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
	// Without shares there is nothing to divide by, so the ratio line is left out.
	EXPECT_EQ(text.find("Reject ratio"), std::string::npos);
	EXPECT_EQ(text.find("]  Share submissions"), std::string::npos) << "no per-pool block";
	EXPECT_EQ(text.find("Mined "), std::string::npos);
}

TEST_F(StatsTest, SummaryWithTwoPools)
{
	struct pool *second = add_test_pool("http://second.example:3333");
	pool->solved = 1;
	second->solved = 2;
	pool->accepted = 3;
	pool->rejected = 1;
	// The summary's totals come from these globals and the pool blocks from the pool records, so
	// both are filled in with matching numbers. One rejected of four gives 25.0% in both places.
	total_accepted = 3;
	total_rejected = 1;
	total_tv_end = total_tv_start;
	total_tv_start.tv_sec -= 60;
	total_secs = 1.0;
	total_mhashes_done = 120.0;
	std::string text = summary();

	for (const char *line :
	     {"Average hashrate: 2.0 Megahash/s", "Reject ratio: 25.0%",
	      "Pool: http://pool.example:8332", "SOLVED 1 BLOCK!", "]  Share submissions: 4",
	      "]  Reject ratio: 25.0%", "Pool: http://second.example:3333", "SOLVED 2 BLOCKS!",
	      "]  Submitting work remotely delay occasions: 0\n",
	      "Utility (accepted shares / min): 3.00/min"})
		EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
	// The pool lines come after the totals, not near the top.
	EXPECT_GT(text.find("Pool: http://pool.example"), text.find("New blocks detected"));
	// The first and the last match being the same means that the line occurs exactly once; the
	// second pool has no shares and so no ratio.
	EXPECT_EQ(text.find("]  Reject ratio"), text.rfind("]  Reject ratio"))
		<< "one pool had shares";
}

// A pool given only credentials has no URL; its summary lines show an
// empty text, alone and beside other pools.
TEST_F(StatsTest, SummaryOfAPoolWithoutUrl)
{
	// The URL is released before the pointer is cleared, as clearing it first would lose the
	// memory.
	free(pool->rpc_url);
	pool->rpc_url = nullptr;
	std::string alone = summary();
	EXPECT_NE(alone.find("] Pool: \n"), std::string::npos) << alone;
	add_test_pool("http://second.example:3333");
	std::string beside = summary();
	EXPECT_NE(beside.find("] Pool: \n"), std::string::npos) << beside;
	EXPECT_EQ(beside.find("(null)"), std::string::npos) << beside;
}

// Every rate of the summary is over the run, whatever the status line last
// left in total_secs: a run of 3 s with 5 shares is 100 shares a minute.
TEST_F(StatsTest, SummaryRatesAreOverTheWholeRun)
{
	total_tv_end = total_tv_start;
	total_tv_start.tv_sec -= 3;
	total_secs = 1.0; // no status line yet ("--log 9999")
	total_accepted = 5;
	total_diff1 = 6;
	total_mhashes_done = 30.0;
	// Called alone, the device line divides by total_secs. Inside the summary it must follow the
	// run's length too: 30 megahashes and 6 diff1 shares over 3 s give 10.00M and 120.0 a minute,
	// where the stale 1.0 would give 30.00M and 360.0.
	fake->dev.diff1 = 6;
	fake->dev.total_mhashes = 30.0;
	std::string text = summary();
	for (const char *line :
	     {"Runtime: 0 hrs : 0 mins : 3 secs", "Average hashrate: 10.0 Megahash/s",
	      "Utility (accepted shares / min): 100.00/min",
	      "Work Utility (diff1 shares solved / min): 120.00/min\n",
	      "(avg):10.00Mh/s | A:0 R:0 HW:0 WU:120.0/m"})
		EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(StatsTest, SummaryShareQuotaAndZeroRunTime)
{
	opt_shares = 10;
	total_accepted = 4;
	// Neither this zero nor the zero run time may end up as a divisor. With one second assumed, 4
	// shares are 240 a minute and 3 megahashes are 3.0 MH/s.
	total_secs = 0.0;
	total_mhashes_done = 3.0;
	total_tv_end = total_tv_start; // a run of no time counts as one second
	std::string text = summary();
	EXPECT_NE(text.find("Mined 4 accepted shares of 10 requested\n"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("WARNING - Mined only 4 shares of 10 requested."), std::string::npos);
	EXPECT_NE(text.find("Utility (accepted shares / min): 240.00/min"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("Average hashrate: 3.0 Megahash/s"), std::string::npos) << text;
	EXPECT_EQ(text.find("nan"), std::string::npos) << text;
	EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TEST_F(StatsTest, ZeroStatsClearsCountersKeepsRates)
{
	total_accepted = 5;
	total_rejected = 2;
	hw_errors = 7;
	total_diff1 = 9;
	total_diff_accepted = 5.0;
	total_getworks = 3;
	found_blocks = 1;
	total_mhashes_done = 100.0;
	total_secs = 33.0;
	// The best share is held twice, as a number and as text, and a reset has to clear both.
	best_diff = 4000;
	snprintf(best_share, sizeof(best_share), "4K");
	pool->accepted = 5;
	pool->diff_accepted = 5.0;
	pool->best_diff = 4000;
	pool->solved = 1;
	fake->dev.accepted = 5;
	fake->dev.hw_errors = 7;
	fake->dev.diff1 = 9;
	fake->dev.total_mhashes = 100.0;
	fake->dev.rolling = 2.5;
	// The start is moved 100 s back because the check below compares whole seconds; a reset within
	// the same second would not show otherwise.
	struct timeval before = total_tv_start;
	before.tv_sec -= 100;
	total_tv_start = before;

	zero_stats();

	EXPECT_EQ(total_accepted + total_rejected + hw_errors + total_diff1 + found_blocks, 0);
	EXPECT_EQ(total_getworks, 0u);
	EXPECT_EQ(total_diff_accepted, 0.0);
	EXPECT_EQ(total_mhashes_done, 0.0);
	// The seconds go back to 1 and not 0, which keeps rates divided by them finite right after a
	// reset.
	EXPECT_EQ(total_secs, 1.0);
	EXPECT_GT(total_tv_start.tv_sec, before.tv_sec);
	EXPECT_EQ(best_diff, 0u);
	EXPECT_STREQ(best_share, "0");
	EXPECT_EQ(pool->accepted, 0);
	EXPECT_EQ(pool->diff_accepted, 0.0);
	EXPECT_EQ(pool->best_diff, 0u);
	EXPECT_EQ(pool->solved, 1) << "solved blocks stay";
	EXPECT_EQ(fake->dev.accepted + fake->dev.hw_errors + fake->dev.diff1, 0);
	EXPECT_EQ(fake->dev.total_mhashes, 0.0);
	EXPECT_EQ(fake->dev.rolling, 2.5) << "rates carry on";
	std::string line = device_line();
	EXPECT_NE(line.find("A:0 R:0 HW:0"), std::string::npos) << line;
}

// The counters are changed under stats_lock elsewhere; zero_stats must take
// it too, so it waits while another thread holds it.
TEST_F(StatsTest, ZeroStatsWaitsForStatsLock)
{
	std::atomic<bool> done{false};
	mutex_lock(&stats_lock);
	std::thread zeroer([&] {
		zero_stats();
		done = true;
	});
	// Gives the thread ample time to finish if it did not wait for the lock. A thread that is slow
	// to start cannot fail the test, since done is then still false.
	struct timespec pause = {0, 50 * 1000 * 1000};
	nanosleep(&pause, nullptr);
	EXPECT_FALSE(done.load());
	// The lock must be released before the join, or both threads would wait for each other for
	// good.
	mutex_unlock(&stats_lock);
	zeroer.join();
	EXPECT_TRUE(done.load());
}

} // namespace
