// Mining threads and queued work, driven through a fake driver: topping up
// the device's queue, the driver's claims and returns, dropping untaken work
// on a restart, parking and re-enabling, and a mining thread's whole life.
#include "mainroad_fixture.h"

#include <chrono>
#include <future>
#include <string.h>
#include <thread>
#include <vector>

#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/work/scheduler.h"
#include "engine/mining/shares.h"
#include "engine/work/staging.h"
#include "support/locks.h"

namespace mainroad
{
namespace
{

class MiningTest : public MainroadTest
{
protected:
	void SetUp() override
	{
		MainroadTest::SetUp();
		opt_benchmark = true;
	}

	void stage_benchmark_work(int items)
	{
		for (int i = 0; i < items; i++) {
			struct work *work = make_work();
			gen_benchmark_work(work);
			stage_work(work);
		}
	}

	unsigned int queued_items() const
	{
		rd_lock(&fake->dev.queue_lock);
		unsigned int items = HASH_COUNT(fake->dev.queued_work);
		rw_unlock(&fake->dev.queue_lock);
		return items;
	}

	// Puts a work straight into the device's queue.
	struct work *queue_work()
	{
		struct work *work = new_work();
		wr_lock(&fake->dev.queue_lock);
		HASH_ADD_INT(fake->dev.queued_work, id, work);
		rw_unlock(&fake->dev.queue_lock);
		return work;
	}
};

TEST_F(MiningTest, DefaultQueueFullTopsUpOneItemWhenAllAreTaken)
{
	stage_benchmark_work(3);
	struct qxpu_info *dev = &fake->dev;

	top_up_device_queue(&fake->thr);
	EXPECT_EQ(queued_items(), 1u);
	top_up_device_queue(&fake->thr);
	EXPECT_EQ(queued_items(), 1u) << "the driver has not taken the first item";

	struct work *first = get_queued(dev);
	ASSERT_NE(first, nullptr);
	EXPECT_TRUE(first->queued);
	EXPECT_EQ(first->device_diff, 1.0);
	top_up_device_queue(&fake->thr);
	EXPECT_EQ(queued_items(), 2u);

	struct work *second = get_queued(dev);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, first);
	EXPECT_EQ(get_queued(dev), nullptr);
	EXPECT_EQ(dev->queued_count, 2);

	work_completed(dev, first);
	EXPECT_EQ(dev->queued_count, 1);
	EXPECT_EQ(queued_items(), 1u);
	work_completed(dev, second);
	EXPECT_EQ(dev->queued_count, 0);
	EXPECT_EQ(get_queued(dev), nullptr) << "empty table";
}

TEST_F(MiningTest, DeviceDiffIsCappedByTheDriver)
{
	fake->drv.queued_max_diff = 0.5;
	stage_benchmark_work(1);
	top_up_device_queue(&fake->thr);
	struct work *work = get_queued(&fake->dev);
	ASSERT_NE(work, nullptr);
	EXPECT_EQ(work->device_diff, 0.5);
	work_completed(&fake->dev, work);
}

TEST_F(MiningTest, CompletingAnUntakenItemLeavesTheCount)
{
	struct work *taken = queue_work();
	struct work *untaken = queue_work();
	ASSERT_EQ(get_queued(&fake->dev), taken);
	work_completed(&fake->dev, untaken);
	EXPECT_EQ(fake->dev.queued_count, 1);
	EXPECT_EQ(queued_items(), 1u);
}

TEST_F(MiningTest, RestartDropsOnlyUntakenWork)
{
	struct work *taken = queue_work();
	queue_work();
	queue_work();
	ASSERT_EQ(get_queued(&fake->dev), taken);

	drop_unqueued_work(&fake->thr);
	EXPECT_TRUE(log->contains("Discarded 2 queued work items"));
	EXPECT_EQ(queued_items(), 1u);
	EXPECT_EQ(fake->dev.queued_count, 1);
	EXPECT_EQ(fake->flushes, 1);

	drop_unqueued_work(&fake->thr);
	EXPECT_EQ(log->count("queued work items"), 1);
	EXPECT_EQ(fake->flushes, 2);
}

TEST_F(MiningTest, LoopHonoursARestartAndEndsOnShutdown)
{
	stage_benchmark_work(2);
	fake->scan = [this](struct thr_info *thr) -> int64_t {
		// The driver takes nothing; a restart comes, then the shutdown.
		thr->work_restart = true;
		fake->dev.shutdown = true;
		return 0;
	};
	ASSERT_TRUE(run_bounded([this] { hash_queued_work(&fake->thr); }));
	EXPECT_TRUE(log->contains("Discarded 1 queued work items"));
	EXPECT_EQ(fake->flushes, 1);
	EXPECT_EQ(fake->scans, 1);
	EXPECT_EQ(fake->dev.enable_state, DEVICE_DISABLED);
	EXPECT_EQ(fake->dev.status, DEVICE_WELL);
	EXPECT_TRUE(fake->thr.awaiting_work);
}

TEST_F(MiningTest, ScanFailureDisablesTheDeviceAndParks)
{
	stage_benchmark_work(3);
	fake->scan = [](struct thr_info *) -> int64_t { return -1; };
	auto loop = std::async(std::launch::async, [this] { hash_queued_work(&fake->thr); });

	ASSERT_TRUE(log->wait_for("Thread 0 being disabled"));
	EXPECT_TRUE(log->contains("FAKE 0 failure, disabling!"));
	EXPECT_EQ(fake->dev.enable_state, DEVICE_DISABLED);
	EXPECT_EQ(fake->dev.reason_counts[REASON_THREAD_ZERO_HASH], 1);
	EXPECT_EQ(fake->dev.not_well_reason, REASON_THREAD_ZERO_HASH);

	// Released, it finds its device still disabled and parks again.
	__atomic_store_n(&fake->dev.shutdown, true, __ATOMIC_RELEASE);
	qxsem_post(&fake->thr.sem);
	ASSERT_TRUE(log->wait_for("Thread 0 being re-enabled"));
	ASSERT_TRUE(log->wait_for("Thread 0 being disabled", 5000, 2));
	qxsem_post(&fake->thr.sem);
	ASSERT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(fake->enables, 2);
	EXPECT_EQ(fake->scans, 1);
}

TEST_F(MiningTest, PauseParksUntilReleased)
{
	stage_benchmark_work(3);
	fake->scan = [](struct thr_info *thr) -> int64_t {
		thr->pause = true;
		return 0;
	};
	auto loop = std::async(std::launch::async, [this] { hash_queued_work(&fake->thr); });
	ASSERT_TRUE(log->wait_for("Thread 0 being disabled"));
	EXPECT_EQ(fake->dev.rolling, 0);
	fake->scan = nullptr;
	fake->thr.pause = false;
	__atomic_store_n(&fake->dev.shutdown, true, __ATOMIC_RELEASE);
	qxsem_post(&fake->thr.sem);
	ASSERT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_TRUE(log->contains("Thread 0 being re-enabled"));
	EXPECT_EQ(fake->enables, 1);
}

TEST_F(MiningTest, ThreadWhoseInitFailsEndsWithoutMining)
{
	fake->init_result = false;
	ASSERT_TRUE(run_bounded([this] { miner_thread(&fake->thr); }));
	EXPECT_EQ(fake->dev.reason_counts[REASON_THREAD_FAIL_INIT], 1);
	EXPECT_EQ(fake->shutdowns, 1);
	EXPECT_EQ(fake->scans, 0);
	EXPECT_TRUE(log->contains("Thread 0 failure, exiting"));
}

// Scans the device does not answer are no reports, not even through the
// hash meter: the report time stays at the last answered scan and the
// thread counts as inside a scan. A SICK verdict stands through the
// reports that follow, for the watchdog to lift.
TEST_F(MiningTest, UnansweredScansAreNoReports)
{
	queue_work();         // an untaken item: no fetch, whose report would count
	opt_log_interval = 0; // the meter runs after every scan
	const struct timeval before = {12345, 0};
	fake->thr.last_report_tv = before;
	fake->thr.unanswered = true; // the scan before went unanswered too
	fake->dev.status = DEVICE_SICK;
	fake->scan = [this](struct thr_info *thr) -> int64_t {
		thread_unanswered(thr);
		if (fake->scans == 3)
			fake->dev.shutdown = true;
		return 0;
	};
	ASSERT_TRUE(run_bounded([this] { hash_queued_work(&fake->thr); }));
	EXPECT_EQ(fake->thr.last_report_tv.tv_sec, before.tv_sec);
	EXPECT_FALSE(fake->thr.awaiting_work);
	EXPECT_EQ(fake->dev.status, DEVICE_SICK);

	fake->dev.shutdown = false;
	fake->dev.enable_state = DEVICE_ENABLED;
	fake->scan = [this](struct thr_info *) -> int64_t {
		fake->dev.shutdown = true;
		return 0;
	};
	ASSERT_TRUE(run_bounded([this] { hash_queued_work(&fake->thr); }));
	EXPECT_GT(fake->thr.last_report_tv.tv_sec, before.tv_sec);
	EXPECT_TRUE(fake->thr.awaiting_work);
	EXPECT_FALSE(fake->thr.unanswered);
	EXPECT_EQ(fake->dev.status, DEVICE_SICK);
}

// A mining thread's whole life with a driver that mines benchmark shares.
TEST_F(MiningTest, MiningThreadMinesUntilShutdown)
{
	stage_benchmark_work(3);
	fake->scan = [this](struct thr_info *thr) -> int64_t {
		struct work *work = get_queued(thr->qxpu);
		if (!work)
			return 0;
		EXPECT_TRUE(submit_nonce(thr, work, benchmark_nonce));
		work_completed(thr->qxpu, work);
		if (total_accepted == 2)
			fake->dev.shutdown = true;
		return 0xffffffffLL;
	};
	qxsem_post(&fake->thr.sem);
	ASSERT_TRUE(run_bounded([this] { miner_thread(&fake->thr); }));
	EXPECT_EQ(total_accepted, 2);
	EXPECT_EQ(log->count("Accepted f165c394 Diff 1/1 FAKE 0"), 2);
	EXPECT_EQ(queued_items(), 0u);
	EXPECT_EQ(fake->shutdowns, 1);
	// Told to stop: an orderly end, not a failure.
	EXPECT_FALSE(log->contains("Thread 0 failure, exiting"));
}

TEST_F(MiningTest, SoleLoopEndsWhenPrepareFails)
{
	stage_benchmark_work(1);
	fake->prepare_result = false;
	ASSERT_TRUE(run_bounded([this] { hash_sole_work(&fake->thr); }));
	EXPECT_TRUE(log->contains("work prepare failed, exiting mining thread 0"));
	EXPECT_EQ(fake->dev.enable_state, DEVICE_DISABLED);
	EXPECT_EQ(fake->scans, 0);
}

TEST_F(MiningTest, SoleLoopScansEachItemUntilExhausted)
{
	stage_benchmark_work(4);
	std::vector<int64_t> largest;
	fake->sole_scan = [&](struct thr_info *, struct work *, int64_t max_nonce) -> int64_t {
		largest.push_back(max_nonce);
		if (largest.size() == 3)
			fake->dev.shutdown = true;
		return 0xffffffffLL; // the whole nonce range in one scan
	};
	ASSERT_TRUE(run_bounded([this] { hash_sole_work(&fake->thr); }));
	EXPECT_EQ(fake->scans, 3);
	EXPECT_EQ(largest, std::vector<int64_t>(3, 0xffffffffLL));
	EXPECT_EQ(HASH_COUNT(staged_work), 1u) << "one item per scan";
	EXPECT_EQ(fake->dev.fetch_wait.calls, 3u);
	EXPECT_EQ(pool->fetch_wait.calls, 3u);
	EXPECT_EQ(fake->dev.enable_state, DEVICE_DISABLED);
}

TEST_F(MiningTest, SoleLoopGrowsASmallRangeAndHonoursRestarts)
{
	stage_benchmark_work(4);
	fake->nonce_range = 0x1000;
	std::vector<int64_t> largest;
	fake->sole_scan = [&](struct thr_info *thr, struct work *, int64_t max_nonce) -> int64_t {
		largest.push_back(max_nonce);
		if (largest.size() == 2) {
			thr->work_restart = true;
			fake->dev.shutdown = true;
		}
		return 0x1000;
	};
	ASSERT_TRUE(run_bounded([this] { hash_sole_work(&fake->thr); }));
	ASSERT_EQ(largest.size(), 2u);
	EXPECT_EQ(largest[0], 0x1000);
	EXPECT_GT(largest[1], 0x1000) << "a quick scan widens the range";
	EXPECT_EQ(HASH_COUNT(staged_work), 3u) << "the restart abandoned the only item taken";
}

// The hash meter is fed about five times a second while hashes come in, and
// once per log interval (5 s here) when none do.
TEST_F(MiningTest, HashMeterPacing)
{
	struct {
		int64_t hashes;
		struct timeval since_last;
		bool due;
	} cases[] = {
		{1000, {0, 200000}, false}, {1000, {0, 200001}, true}, {1000, {1, 0}, true},
		{0, {4, 999999}, false},    {0, {5, 0}, true},         {-1, {0, 300000}, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(hashmeter_due(c.hashes, &c.since_last), c.due)
			<< c.hashes << " hashes after " << c.since_last.tv_sec << "."
			<< c.since_last.tv_usec;
}

TEST_F(MiningTest, RestartWaitEndsOnARestart)
{
	EXPECT_NE(restart_wait(1), 0);
	auto waiter = std::async(std::launch::async, [] { return restart_wait(10000); });
	// Restarts are broadcast: keep restarting until the waiter has seen one.
	while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
		restart_threads();
	EXPECT_EQ(waiter.get(), 0);
}

TEST_F(MiningTest, Accessors)
{
	EXPECT_EQ(get_thread(0), &fake->thr);
	EXPECT_EQ(get_thread(1), nullptr);
	EXPECT_EQ(dev_from_id(0), fake->dev.device_id);
}

} // namespace
} // namespace mainroad
