// Staged work: the order in which items are taken, the staleness rules with
// their reasons, purging, the removal of one pool's work, work restarts and
// the stage thread.
#include "mainroad_fixture.h"

#include <string.h>
#include <vector>
#include <future>
#include <chrono>
#include <thread>

#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "support/locks.h"
#include "support/util.h"

namespace mainroad
{
namespace
{

class StagingTest : public MainroadTest
{
protected:
	// Takes every staged item with get_work; their ids in the order taken.
	std::string take_all()
	{
		// The count is checked first because get_work waits when nothing is staged. The items must
		// also be fresh: get_work drops stale ones, and would then wait if no other were left. The
		// text has the same form as that of staged_ids.
		std::string ids;
		while (HASH_COUNT(staged_work)) {
			struct work *work = get_work(&fake->thr, 0);
			ids += (ids.empty() ? "" : " ") + std::to_string(work->id);
			free_work(work);
		}
		return ids;
	}
};

TEST_F(StagingTest, TakenOldestSecondFirstThenInPushOrder)
{
	// One reading of the clock serves all three items, so a and b tie on their second and only the
	// push order separates them. The older item is pushed last, to show that age comes before push
	// order.
	time_t now = now_sec();
	struct work *a = new_work(now), *b = new_work(now), *older = new_work(now - 1);
	// The ids are noted before the items are taken, as take_all frees them.
	std::string expected = std::to_string(older->id) + " " + std::to_string(a->id) + " " +
			       std::to_string(b->id);
	hash_push(a);
	hash_push(b);
	hash_push(older);
	EXPECT_EQ(staged_ids(), expected);
	EXPECT_EQ(take_all(), expected);
}

TEST_F(StagingTest, NonRollableTakenBeforeRollable)
{
	// Work counts as rollable when it has a roll time and is not a clone, so clones are taken
	// early like plain work. Among rollables the length of the roll time doesn't matter: 60 pushed
	// before 30 comes out first. In the last case the plain item, index 1, overtakes index 0, and
	// the rollables follow in push order.
	time_t now = now_sec();
	struct {
		const char *name;
		std::vector<std::pair<int, bool>> items; // roll time, clone
		std::vector<int> order;                  // indexes in the order taken
	} cases[] = {
		{"rollable then clone", {{60, false}, {60, true}}, {1, 0}},
		{"only rollable", {{60, false}, {30, false}}, {0, 1}},
		{"plain between rollables", {{60, false}, {0, false}, {60, false}}, {1, 0, 2}},
	};
	for (const auto &c : cases) {
		std::vector<int> ids;
		for (const auto &item : c.items) {
			struct work *work = new_work(now, item.first, item.second);
			ids.push_back(work->id);
			hash_push(work);
		}
		int rollable = 0;
		for (const auto &item : c.items)
			rollable += item.first && !item.second;
		// The expected counts are 1, 2 and 2: the clone in the first case and the plain item in
		// the third are left out.
		EXPECT_EQ(staged_rollable, rollable) << c.name;
		std::string expected;
		for (int index : c.order)
			expected += (expected.empty() ? "" : " ") + std::to_string(ids[index]);
		EXPECT_EQ(take_all(), expected) << c.name;
		// Taking a rollable item must lower the count again, or it would drift away from what is
		// staged.
		EXPECT_EQ(staged_rollable, 0) << c.name;
	}
}

TEST_F(StagingTest, GetWorkWaitsForAPush)
{
	struct work *taken = nullptr;
	struct work *pushed = new_work();
	// The id is read before the push, after which the item belongs to the staged work and then to
	// the waiting thread.
	int pushed_id = pushed->id;
	auto waiter = std::async(std::launch::async, [&] { taken = get_work(&fake->thr, 0); });
	// A timeout is the wanted outcome: with nothing staged, the call must still be waiting after
	// 50 ms.
	EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
	hash_push(pushed);
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	ASSERT_NE(taken, nullptr);
	EXPECT_EQ(taken->id, pushed_id);
	EXPECT_TRUE(taken->mined);
	EXPECT_EQ(taken->thr_id, 0);
	EXPECT_TRUE(log->contains("Got work from get queue to get work for thread 0"));
	free_work(taken);
}

TEST_F(StagingTest, GetWorkDropsStaleItems)
{
	struct work *stale = new_work();
	// A block number ahead of the current one is as stale as one behind it; the rule asks for
	// equality.
	stale->work_block = work_block + 1;
	struct work *fresh = new_work();
	int fresh_id = fresh->id;
	// The stale item goes in first, so get_work meets it first and must go on to the next within
	// the same call.
	hash_push(stale);
	hash_push(fresh);
	struct work *taken = get_work(&fake->thr, 0);
	EXPECT_EQ(taken->id, fresh_id);
	EXPECT_EQ(total_discarded, 1);
	free_work(taken);
}

// Each rule of stale_work with the reason it logs.
TEST_F(StagingTest, StaleRulesAndReasons)
{
	// The setups capture this variable by reference, so an attempt that sets it anew gets ages
	// counted from the new second.
	time_t now = now_sec();
	struct pool *backup = add_test_pool("http://backup.example:8332");
	// Without a roll time the limit lies between 117 and 118 seconds. A roll time of 90 shortens
	// it, so that 88 seconds are too old, but one of 60 leaves it alone. The fail-only rule
	// applies to work from a pool other than the current one, and yields for shares, for the two
	// balancing strategies and for mandatory work.
	struct {
		const char *name;
		std::function<void(struct work *)> setup;
		bool share;
		bool stale;
		const char *reason;
	} cases[] = {
		{"fresh", [](struct work *) {}, false, false, nullptr},
		{"block mismatch", [](struct work *w) { w->work_block = work_block + 1; }, false,
		 true, "Work stale due to block mismatch"},
		{"no roll time, 118 s", [&](struct work *w) { w->staged_tv.tv_sec = now - 118; },
		 false, true, "Work stale due to expiry"},
		{"no roll time, 117 s", [&](struct work *w) { w->staged_tv.tv_sec = now - 117; },
		 false, false, nullptr},
		{"roll time 90, 88 s",
		 [&](struct work *w) {
			 w->roll_time = 90;
			 w->staged_tv.tv_sec = now - 88;
		 },
		 false, true, "Work stale due to expiry"},
		{"roll time 60 keeps expiry",
		 [&](struct work *w) {
			 w->roll_time = 60;
			 w->staged_tv.tv_sec = now - 117;
		 },
		 false, false, nullptr},
		{"slow pool, floor of 5 s",
		 [&](struct work *w) {
			 // A long average wait for the pool is taken off the expiry time, but the limit
			 // doesn't fall below 5 seconds.
			 w->pool->stats.wait_avg = 30;
			 w->staged_tv.tv_sec = now - 5;
		 },
		 false, true, "Work stale due to expiry"},
		{"fail-only backup",
		 [&](struct work *w) {
			 opt_fail_only = true;
			 w->pool = backup;
		 },
		 false, true, "Work stale due to fail only pool mismatch"},
		{"fail-only backup as a share",
		 [&](struct work *w) {
			 opt_fail_only = true;
			 w->pool = backup;
		 },
		 true, false, nullptr},
		{"fail-only backup, load balance",
		 [&](struct work *w) {
			 opt_fail_only = true;
			 pool_strategy = STRATEGY_LOAD_BALANCE;
			 w->pool = backup;
		 },
		 false, false, nullptr},
		{"fail-only backup, balance",
		 [&](struct work *w) {
			 opt_fail_only = true;
			 pool_strategy = STRATEGY_BALANCE;
			 w->pool = backup;
		 },
		 false, false, nullptr},
		{"fail-only backup, mandatory",
		 [&](struct work *w) {
			 opt_fail_only = true;
			 w->pool = backup;
			 w->mandatory = true;
		 },
		 false, false, nullptr},
		{"benchmark, any age",
		 [&](struct work *w) {
			 // Both a wrong block and an ancient staging time are set, and benchmark work still
			 // passes.
			 opt_benchmark = true;
			 w->work_block = work_block + 1;
			 w->staged_tv.tv_sec = 1;
		 },
		 false, false, nullptr},
	};
	for (const auto &c : cases) {
		// The ages are exact to the second: run a case again when the
		// clock ticked while it ran.
		for (int attempt = 0; attempt < 3; attempt++) {
			// The setups change global options and the pool's own statistics, so these are put
			// back before each attempt and no case inherits from the one before.
			opt_fail_only = false;
			opt_benchmark = false;
			pool_strategy = STRATEGY_FAILOVER;
			pool->stats.wait_avg = 0.3;
			now = now_sec();
			struct work *work = new_work(now);
			c.setup(work);
			log_capture capture;
			bool stale = stale_work(work, c.share);
			// The item is freed before the clock is checked, so an attempt that is given up leaks
			// nothing.
			free_work(work);
			if (now_sec() != now)
				continue;
			EXPECT_EQ(stale, c.stale) << c.name;
			// The first rule that applies ends the check, so stale work logs one reason and fresh
			// work none.
			EXPECT_EQ(capture.count("Work stale due to"), c.reason ? 1 : 0) << c.name;
			if (c.reason) {
				EXPECT_TRUE(capture.contains(c.reason)) << c.name;
			}
			break;
		}
	}
	// The last case leaves benchmark mode on and the fail-only option may be set too; other tests
	// must not see them.
	opt_fail_only = false;
	opt_benchmark = false;
	pool_strategy = STRATEGY_FAILOVER;
}

TEST_F(StagingTest, StratumRulesApplyToWorkNotShares)
{
	pool->has_stratum = true;
	pool->stratum_active = true;
	pool->stratum_notify = true;
	pool->job.job_id = strdup("job2");
	struct work *work = new_work();
	work->stratum = true;
	work->job_id = strdup("job1");

	// A share for an old job may still be worth sending, so the job check applies only to work yet
	// to be mined.
	EXPECT_FALSE(stale_work(work, true));
	EXPECT_TRUE(stale_work(work, false));
	EXPECT_TRUE(log->contains("Work stale due to stratum job_id mismatch"));

	free(work->job_id);
	// The ids now are equal texts in separate memory, so this passes only if the text is compared
	// and not the pointer.
	work->job_id = strdup("job2");
	EXPECT_FALSE(stale_work(work, false));
	// The job still matches, so losing the notify state alone makes the work stale, and again not
	// for a share.
	pool->stratum_notify = false;
	EXPECT_TRUE(stale_work(work, false));
	EXPECT_TRUE(log->contains("Work stale due to stratum inactive"));
	EXPECT_FALSE(stale_work(work, true));

	free(pool->job.job_id);
	pool->job.job_id = nullptr;
	free_work(work);
}

TEST_F(StagingTest, RestartPurgesStaleWorkAndFlagsThreads)
{
	struct work *rollable1 = new_work(0, 60), *rollable2 = new_work(0, 60), *plain = new_work();
	hash_push(rollable1);
	hash_push(rollable2);
	hash_push(plain);
	ASSERT_EQ(staged_rollable, 2);
	work_block++; // every staged item is now of an older block
	// This item is made after the step to the new block, so it carries the current number and is
	// the one that survives the purge.
	struct work *current = new_work();
	hash_push(current);

	restart_threads();
	// Both rollable items were among the three discarded, and the purge has to take them off this
	// count as well.
	EXPECT_EQ(staged_rollable, 0);
	EXPECT_EQ(staged_ids(), std::to_string(current->id));
	EXPECT_TRUE(log->contains("Discarded 3 stales that didn't match current hash"));
	EXPECT_TRUE(fake->thr.work_restart);
	EXPECT_TRUE(pool->lagging);
}

TEST_F(StagingTest, RestartWithoutMiningThreadsStillPurges)
{
	// The thread count is shared, so it is changed under its write lock. At 0 there is no thread
	// to flag, but the purge must not depend on that.
	wr_lock(&mining_thr_lock);
	mining_threads = 0;
	rw_unlock(&mining_thr_lock);
	struct work *old = new_work();
	old->work_block = work_block - 1;
	hash_push(old);
	restart_threads();
	EXPECT_EQ(staged_ids(), "");
	EXPECT_TRUE(pool->lagging);
	EXPECT_FALSE(fake->thr.work_restart);
}

TEST_F(StagingTest, ClearPoolWorkRemovesOnlyThatPool)
{
	struct pool *backup = add_test_pool("http://backup.example:8332");
	struct work *mine = new_work(0, 60), *theirs = new_work(0, 60);
	// The pool is changed before the push, so the item is already the backup's when it is staged.
	theirs->pool = backup;
	hash_push(mine);
	hash_push(theirs);
	clear_pool_work(backup);
	EXPECT_EQ(staged_ids(), std::to_string(mine->id));
	EXPECT_EQ(staged_rollable, 1);
	// Clearing a pool's work is not counted as discarding, unlike the dropping of stale items.
	EXPECT_EQ(total_discarded, 0);
}

TEST_F(StagingTest, StageWorkStampsTheEpoch)
{
	work_block = 4;
	struct work *work = new_work();
	// A number that differs from the current one shows that stage_work overwrites it. Without the
	// stamp the item would be stale as soon as it was staged.
	work->work_block = 0;
	work->mandatory = true;
	stage_work(work);
	EXPECT_EQ(work->work_block, 4);
	EXPECT_TRUE(log->contains("Pushing work from pool 0 to hash queue"));
}

TEST_F(StagingTest, StageThreadStagesQueuedWorkUntilItsQueueFreezes)
{
	struct thr_info stage;
	memset(&stage, 0, sizeof(stage));
	stage.q = tq_new();
	struct work *work = new_work();
	work->mandatory = true;
	int id = work->id;
	// The item is queued before the thread starts, so the first pop finds it at once.
	ASSERT_TRUE(tq_push(stage.q, work));

	ASSERT_EQ(thr_info_create(&stage, nullptr, stage_thread, &stage), 0);
	pthread_t stage_pth = stage.pth; // it runs until its queue freezes
	// The thread logs before it stages, so wait for the table itself.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (staged_ids().empty() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_TRUE(log->wait_for("Pushing work to getwork queue"));
	EXPECT_EQ(staged_ids(), std::to_string(id));
	// Freezing makes the thread's pop return null, which is its signal to finish. From then on
	// pushes fail and leave the item with the caller, who must free it.
	tq_freeze(stage.q);
	ASSERT_TRUE(log->wait_for("Failed to tq_pop in stage_thread"));
	struct work *refused = new_work();
	EXPECT_FALSE(tq_push(stage.q, refused));
	free_work(refused);
	// The join is bounded, so a thread that doesn't finish fails the test instead of hanging it.
	// Only after the join may the queue be freed, as the thread uses it to the end.
	ASSERT_TRUE(run_bounded([stage_pth] { pthread_join(stage_pth, nullptr); }));
	tq_free(stage.q);
}

} // namespace
} // namespace mainroad
