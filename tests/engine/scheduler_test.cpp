// The work scheduler: how many items it keeps staged for each kind of pool,
// the lag warning, benchmark work, and cloning rollable staged work.
#include "mainroad_fixture.h"

#include <chrono>
#include <future>
#include <string.h>
#include <unistd.h>

#include "engine/run/globals.h"
#include "pool/http/getwork_fetch.h"
#include "engine/work/scheduler.h"
#include "engine/work/staging.h"
#include "support/locks.h"
#include "support/shared.h"
#include "support/util.h"
#include "tests/common/closed_port.h"

namespace mainroad
{
namespace
{

class SchedulerTest : public MainroadTest
{
};

TEST_F(SchedulerTest, DepthRuleForEachPoolKind)
{
	// ts is the number of items already staged. Getwork pools want the queue length plus the
	// mining threads, 3 + 2 = 5 in the two-thread row, and less when something rollable is staged,
	// since that can be cloned. Stratum and template pools want the queue length alone. Lag is
	// reported only for a getwork pool with nothing staged, and neither with opt_fail_only nor in
	// benchmark mode.
	struct {
		const char *name;
		bool stratum, gbt, fail_only, benchmark;
		int queue, threads, rollable, ts;
		int wanted;
		bool lagging;
	} cases[] = {
		{"getwork, nothing rollable", false, false, false, false, 1, 1, 0, 1, 2, false},
		{"getwork, run dry", false, false, false, false, 1, 1, 0, 0, 2, true},
		{"getwork, rollable staged", false, false, false, false, 1, 1, 1, 1, 1, false},
		{"getwork, two threads", false, false, false, false, 3, 2, 0, 4, 5, false},
		{"getwork, run dry, failover only", false, false, true, false, 1, 1, 0, 0, 2,
		 false},
		{"stratum, queue 0", true, false, false, false, 0, 1, 0, 0, 0, false},
		{"stratum, queue 2", true, false, false, false, 2, 4, 0, 0, 2, false},
		{"template", false, true, false, false, 1, 1, 0, 0, 1, false},
		{"getwork, run dry, benchmark", false, false, false, true, 1, 1, 0, 0, 2, false},
	};
	for (const auto &c : cases) {
		pool->has_stratum = c.stratum;
		pool->has_gbt = c.gbt;
		opt_fail_only = c.fail_only;
		opt_benchmark = c.benchmark;
		opt_queue = c.queue;
		mining_threads = c.threads;
		staged_rollable = c.rollable;
		// Starts as the opposite of the expected answer, so a row fails if staged_wanted() leaves
		// the flag unwritten.
		bool lagging = !c.lagging;
		mutex_lock(stgd_lock);
		EXPECT_EQ(staged_wanted(pool, c.ts, &lagging), c.wanted) << c.name;
		mutex_unlock(stgd_lock);
		EXPECT_EQ(lagging, c.lagging) << c.name;
	}
	// These are globals, so values from the last row would otherwise reach later tests.
	staged_rollable = 0;
	mining_threads = 1;
	opt_benchmark = false;
}

TEST_F(SchedulerTest, BenchmarkWorkIsTheBuiltInBlock)
{
	static const char header_hex[] =
		"00000001"
		"2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
		"928b4c77f5b2e6569627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
		"4e44f15f1a08e1e500000000"
		"000000800000000000000000000000000000000000000000000000000000000000000000000000000000000080020000";
	struct work *work = make_work();
	int id = work->id;
	gen_benchmark_work(work);

	char *data = bin2hex(work->data, sizeof(work->data));
	EXPECT_STREQ(data, header_hex);
	free(data);
	char *midstate = bin2hex(work->midstate, sizeof(work->midstate));
	EXPECT_STREQ(midstate, "867e3aaf3783afa0b5332c28eda9893e0ab64681c2714f345a74890e2b04b316");
	free(midstate);
	unsigned char computed[32];
	// Keeps the built-in midstate, then lets calc_midstate() compute it again from the header
	// data. Equal results show that the two constants belong together; changing one requires
	// changing the other.
	memcpy(computed, work->midstate, sizeof(computed));
	calc_midstate(work);
	EXPECT_EQ(memcmp(computed, work->midstate, sizeof(computed)), 0);
	// Bytes 0 to 27 are 0xff and the last four are zero, which goes with the difficulty of 1
	// checked next.
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(work->target[i], i < 28 ? 0xff : 0) << i;

	EXPECT_EQ(work->work_diff, 1.0);
	EXPECT_TRUE(work->mandatory);
	EXPECT_EQ(work->origin_mode, 'B');
	EXPECT_EQ(work->pool, pools[0]) << "no pseudo pool yet";
	// Filling in benchmark work keeps the id that make_work() gave, so the record stays the same
	// item.
	EXPECT_EQ(work->id, id);
	// No request is made, so the times of request and reply are the same instant.
	EXPECT_EQ(work->getwork_tv.tv_sec, work->getwork_reply_tv.tv_sec);
	EXPECT_EQ(work->getwork_tv.tv_usec, work->getwork_reply_tv.tv_usec);

	// Once start-up has added the pseudo pool, benchmark work is its own.
	benchmark_pool = add_test_pool("Benchmark");
	gen_benchmark_work(work);
	EXPECT_EQ(work->pool, benchmark_pool);
	benchmark_pool = nullptr;
	free_work(work);
}

TEST_F(SchedulerTest, BenchmarkPassesFillTheTableThenWaitForRoom)
{
	opt_benchmark = true;
	// With a queue of 1 and one thread 2 items are wanted, and a pass waits only when more than
	// that are staged. Three passes therefore get through and leave 3 items.
	for (int pass = 0; pass < 3; pass++)
		ASSERT_TRUE(run_bounded(scheduler_pass));
	EXPECT_EQ(HASH_COUNT(staged_work), 3u);
	EXPECT_EQ(log->count("Generated benchmark work"), 3);

	// With max_staged + 1 items staged the next pass waits for a taker.
	auto pass = std::async(std::launch::async, scheduler_pass);
	// A time-out here means that the pass is still blocked, which is the wanted result.
	EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
	// Taking one item leaves 2, which wakes the waiting pass. It adds the fourth generated item
	// and brings the table back to 3.
	struct work *taken = get_work(&fake->thr, 0);
	ASSERT_EQ(pass.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(HASH_COUNT(staged_work), 3u);
	EXPECT_EQ(log->count("Generated benchmark work"), 4);
	free_work(taken);
}

TEST_F(SchedulerTest, BenchmarkIgnoresTheKindOfGivenPools)
{
	opt_benchmark = true;
	pool->has_stratum = true; // never connected: benchmark mode tests no pool
	// The time limit turns a pass that waits for the unconnected pool into a failure instead of a
	// hanging test.
	ASSERT_TRUE(run_bounded(scheduler_pass, 2000));
	EXPECT_EQ(HASH_COUNT(staged_work), 1u);
	EXPECT_TRUE(log->contains("Generated benchmark work"));
	pool->has_stratum = false;
}

TEST_F(SchedulerTest, LagWarningOnlyWhenTheFlagIsNewlySet)
{
	note_lagging(pool);
	EXPECT_TRUE(pool->lagging);
	// The second call finds the flag already set, so neither the message nor the two counters move
	// again.
	note_lagging(pool);
	EXPECT_EQ(log->count("Pool 0 not providing work fast enough"), 1);
	EXPECT_EQ(pool->get_failures, 1u);
	EXPECT_EQ(total_go, 1);
}

// The given pool was never asked for work: benchmark passes that find the
// table empty leave its record alone.
TEST_F(SchedulerTest, BenchmarkPassesNeverMarkAPoolLagging)
{
	opt_benchmark = true;
	for (int pass = 0; pass < 2; pass++) {
		ASSERT_TRUE(run_bounded(scheduler_pass));
		// Emptying the table makes the second pass start with nothing staged, the state in which a
		// getwork pool outside benchmark mode would be reported as lagging.
		clear_staged();
	}
	EXPECT_FALSE(pool->lagging);
	EXPECT_FALSE(log->contains("not providing work fast enough"));
	EXPECT_EQ(pool->get_failures, 0u);
	EXPECT_EQ(total_go, 0);
}

// A pool on a closed port fails every getwork request at once. Each
// failure pauses the pool instead of the scheduler; the count of failures
// in a row goes on across the pauses.
TEST_F(SchedulerTest, FailedGetworkFetchesAreCountedAndKillThePool)
{
	free(pool->rpc_url);
	pool->rpc_url = strdup(closed_pool_url().c_str());
	for (int failure = 1; failure <= 3; failure++) {
		ASSERT_TRUE(claim_getwork(pool)) << failure;
		EXPECT_FALSE(claim_getwork(pool)) << "one fetch of a pool at a time";
		run_getwork(make_work(), pool, 0, 2);
		EXPECT_EQ(pool->seq_getfails, failure);
		EXPECT_EQ(pool->idle, failure == 3) << "dead once failures exceed threads + queue";
		EXPECT_FALSE(getwork_ready(pool)) << "pausing after the failure";
		EXPECT_FALSE(claim_getwork(pool));
		pool->getwork_after_ms = 0; // the pause is over
	}
	EXPECT_EQ(log->count("Pool 0 json_rpc_call failed on get work, retrying in 5s"), 3);
	EXPECT_EQ(log->count("Failed json_rpc_call in get_upstream_work"), 3);
	EXPECT_TRUE(log->contains("Pool 0 " + closed_pool_url() + " not responding!"));
	EXPECT_EQ(pool->stats.attempts, 3u);
	EXPECT_EQ(pool->stats.calls, 3u);
	EXPECT_EQ(pool->stats.last_diff, 1.0) << "an all-zero target counts as difficulty 1";
	EXPECT_EQ(pool->getworks, 3u);
	EXPECT_EQ(total_getworks, 3u);
	EXPECT_EQ(HASH_COUNT(staged_work), 0u);
	mutex_lock(stgd_lock);
	EXPECT_EQ(staged_coming, 0);
	mutex_unlock(stgd_lock);
}

// While the current pool pauses after a failed fetch, the pass takes its
// item from the next pool at once instead of waiting out the pause.
TEST_F(SchedulerTest, APausingPoolIsPassedOverAtOnce)
{
	struct pool *next = add_test_pool(closed_pool_url().c_str());
	hash_push(new_work());              // not run dry: the pass asks the current pool
	pool->getwork_after_ms = INT64_MAX; // pausing for good
	// A pass that waited for the pool would take 5 seconds.
	ASSERT_TRUE(run_bounded(scheduler_pass, 4000));
	EXPECT_TRUE(log->wait_for("Pool 1 json_rpc_call failed on get work, retrying in 5s"));
	EXPECT_EQ(pool->stats.attempts, 0u);
	EXPECT_EQ(next->stats.attempts, 1u);
	// The fetch thread gives its claim back last.
	for (int i = 0; i < 500 && load_shared(next->getwork_fetching); i++)
		usleep(10000);
	EXPECT_FALSE(load_shared(next->getwork_fetching));
}

class CloneTest : public SchedulerTest
{
protected:
	// Makes work that was staged age seconds ago. Bytes 68 to 71 of the header data get a known
	// time ending in 0x5f, so each roll can be read off the last byte.
	struct work *rollable(int age, int roll_time = 60, int rolls = 0)
	{
		struct work *work = new_work(now_sec() - age, roll_time);
		work->rolls = rolls;
		work->data[68] = 0x4e, work->data[69] = 0x44, work->data[70] = 0xf1,
		work->data[71] = 0x5f;
		return work;
	}
};

TEST_F(CloneTest, WhichStagedItemsAreCloned)
{
	// Each limit is tested on both sides. Work with 6999 rolls is cloned and with 7000 it is not.
	// A roll time of 30 allows an age of 40 seconds but not 41, and a roll time of 90 allows 60
	// but not 61, so a longer roll time does not extend the age without end. Work of a pool other
	// than the current one is cloned only under the two balancing strategies, and stratum work is
	// not cloned at all.
	struct {
		const char *name;
		int age, roll_time, rolls;
		bool other_pool, stratum;
		int strategy;
		bool cloned;
	} cases[] = {
		{"fresh", 0, 60, 0, false, false, STRATEGY_FAILOVER, true},
		{"6999 rolls", 0, 60, 6999, false, false, STRATEGY_FAILOVER, true},
		{"7000 rolls", 0, 60, 7000, false, false, STRATEGY_FAILOVER, false},
		{"roll time 30, 40 s old", 40, 30, 0, false, false, STRATEGY_FAILOVER, true},
		{"roll time 30, 41 s old", 41, 30, 0, false, false, STRATEGY_FAILOVER, false},
		{"roll time 90, 60 s old", 60, 90, 0, false, false, STRATEGY_FAILOVER, true},
		{"roll time 90, 61 s old", 61, 90, 0, false, false, STRATEGY_FAILOVER, false},
		{"backup pool, failover", 0, 60, 0, true, false, STRATEGY_FAILOVER, false},
		{"backup pool, load balance", 0, 60, 0, true, false, STRATEGY_LOAD_BALANCE, true},
		{"backup pool, balance", 0, 60, 0, true, false, STRATEGY_BALANCE, true},
		{"stratum work", 0, 60, 0, false, true, STRATEGY_FAILOVER, false},
	};
	struct pool *backup = add_test_pool("http://backup.example:8332");
	for (const auto &c : cases) {
		// Ages are exact to the second: run a case again when the clock
		// ticked while it ran.
		for (int attempt = 0; attempt < 3; attempt++) {
			time_t started = now_sec();
			pool_strategy = c.strategy;
			struct work *work = rollable(c.age, c.roll_time, c.rolls);
			if (c.other_pool)
				work->pool = backup;
			work->stratum = c.stratum;
			hash_push(work);
			bool cloned = clone_available();
			// Counted before clear_staged() empties the table. The clearing itself comes before
			// the clock check, so a repeated attempt starts with an empty table too.
			unsigned int staged = HASH_COUNT(staged_work);
			clear_staged();
			// The second changed during the attempt, so an item meant to be 40 seconds old may
			// have been judged as 41. The result is dropped and the case runs again.
			if (now_sec() != started)
				continue;
			EXPECT_EQ(cloned, c.cloned) << c.name;
			EXPECT_EQ(staged, c.cloned ? 2u : 1u) << c.name;
			break;
		}
	}
	pool_strategy = STRATEGY_FAILOVER;
}

TEST_F(CloneTest, CloneCarriesTheFirstRollAndComesFirst)
{
	// 6999 is the last count that may still be cloned. The item is rolled once for the clone and
	// once more for itself, so the clone ends at 7000 and the master at 7001, and neither can be
	// cloned again.
	struct work *master = rollable(0, 60, 6999);
	int old_id = master->id;
	hash_push(master);
	ASSERT_TRUE(clone_available());

	struct work *first = staged_work;
	struct work *second = (struct work *)first->hh.next;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second, master);
	EXPECT_TRUE(first->clone);
	EXPECT_EQ(first->rolls, 7000);
	EXPECT_EQ(master->rolls, 7001);
	// The master's data changed with the roll, so it gets a new id and is not taken for the item
	// staged before.
	EXPECT_NE(master->id, old_id);
	// The clone's staged time is set one second earlier, which sorts it ahead of its master so
	// that it is used first.
	EXPECT_EQ(first->staged_tv.tv_sec, master->staged_tv.tv_sec - 1);
	// The header time moves with the rolls: 0x5f becomes 0x60 in the clone and 0x61 in the master.
	// The two items therefore never hash the same header.
	EXPECT_EQ(first->data[71], 0x60);
	EXPECT_EQ(master->data[71], 0x61);
	// Two items are staged, but only one of them counts as rollable.
	EXPECT_EQ(staged_rollable, 1);
	EXPECT_TRUE(log->contains("Cloned getwork work"));
}

TEST_F(CloneTest, NothingRollableNothingCloned)
{
	// Work made with the default arguments cannot be rolled, so the table must stay as it is.
	hash_push(new_work());
	EXPECT_FALSE(clone_available());
	EXPECT_EQ(HASH_COUNT(staged_work), 1u);
}

} // namespace
} // namespace mainroad
