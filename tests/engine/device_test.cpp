// Device records: per-driver numbering, enabling and packing into devices,
// the default driver operations, fault and hardware-error counting.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <deque>
#include <string>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/stats/stats.h"
#include "support/threads.h"

namespace
{

// Each test starts with no registered devices. Records and driver tables
// belong to the test; only the devices array is the engine's.
class DeviceTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		reset_devices();
		// A new number here gives the names built by make_drv in this test their own numbering, so
		// device ids start at 0 again even though the engine keeps its count per name.
		run++;
	}
	void TearDown() override
	{
		reset_devices();
	}

	// Only the array is freed: by TearDown the records it points to were locals of a finished
	// test, so nothing here may follow those pointers. Clearing the pointer lets TearDown and the
	// next SetUp both call this, as free accepts null.
	static void reset_devices()
	{
		free(devices);
		devices = nullptr;
		total_devices = 0;
		quoxel_id_count = 0;
		mining_threads = 0;
	}

	// Numbering is per name and lasts for the process, so every run of a
	// test (repeats included) gets names of its own: "<run>:<name>". The
	// shared prefix keeps one name a prefix of another where a test wants.
	static struct device_drv make_drv(const char *name)
	{
		// push_back on a deque leaves existing elements where they are, so c_str() pointers handed
		// out earlier stay valid. A growing vector could move short strings and leave those
		// pointers dangling.
		static std::deque<std::string> names; // stable storage for drv.name
		names.push_back(std::to_string(run) + ":" + name);
		struct device_drv drv;
		// Zeroing leaves each operation null and each limit 0, which fill_device_drv takes as
		// empty. A test sets just the fields it wants kept.
		memset(&drv, 0, sizeof(drv));
		drv.drv_id = DRIVER_BITFURY;
		drv.driver_name = "test";
		drv.name = names.back().c_str();
		return drv;
	}
	static int run;

	static struct qxpu_info make_dev(struct device_drv *drv, int threads = 1)
	{
		struct qxpu_info dev;
		memset(&dev, 0, sizeof(dev));
		dev.drv = drv;
		dev.threads = threads;
		return dev;
	}
};
int DeviceTest::run;

TEST_F(DeviceTest, NumberingIsPerDriverName)
{
	struct device_drv a = make_drv("NUMA");
	struct device_drv b = make_drv("NUMB");
	struct qxpu_info a0 = make_dev(&a), b0 = make_dev(&b), a1 = make_dev(&a);

	time_t before = time(nullptr);
	EXPECT_TRUE(add_qxpu(&a0));
	EXPECT_TRUE(add_qxpu(&b0));
	EXPECT_TRUE(add_qxpu(&a1));

	// a1 is registered third but gets 1, because b0 in between advances only its own name's count.
	EXPECT_EQ(a0.device_id, 0);
	EXPECT_EQ(b0.device_id, 0);
	EXPECT_EQ(a1.device_id, 1);
	ASSERT_EQ(total_devices, 3);
	EXPECT_EQ(devices[0], &a0);
	EXPECT_EQ(devices[1], &b0);
	EXPECT_EQ(devices[2], &a1);
	EXPECT_GE(a0.last_valid_work, before);
	EXPECT_LE(a0.last_valid_work, time(nullptr));
}

TEST_F(DeviceTest, NamesAreComparedInFull)
{
	// The longer name goes first on purpose: a comparison cut to the length of "FULL" would match
	// the earlier "FULLNAME" and number s0 as 1.
	struct device_drv longer = make_drv("FULLNAME");
	struct device_drv shorter = make_drv("FULL");
	struct qxpu_info l0 = make_dev(&longer), s0 = make_dev(&shorter);
	add_qxpu(&l0);
	add_qxpu(&s0);
	EXPECT_EQ(l0.device_id, 0);
	EXPECT_EQ(s0.device_id, 0);
}

TEST_F(DeviceTest, EnablingPacksSelectedDevicesAtTheFront)
{
	struct device_drv drv = make_drv("PACK");
	struct qxpu_info d[3] = {make_dev(&drv, 1), make_dev(&drv, 2), make_dev(&drv, 3)};
	for (struct qxpu_info &dev : d)
		add_qxpu(&dev);
	// Set by hand so that the DEVICE_ENABLED check below shows enable_device writing the state
	// itself.
	d[0].enable_state = DEVICE_DISABLED;

	// Ids and slots follow the order of enabling. With d[1] passed over, d[2] moves from slot 2 to
	// slot 1.
	enable_device(&d[0]);
	enable_device(&d[2]);

	EXPECT_EQ(d[0].quoxel_id, 0);
	EXPECT_EQ(d[2].quoxel_id, 1);
	EXPECT_EQ(quoxel_id_count, 2);
	EXPECT_EQ(devices[0], &d[0]);
	EXPECT_EQ(devices[1], &d[2]);
	EXPECT_EQ(d[0].enable_state, DEVICE_ENABLED);
	// Threads of enabled devices only: 1 from d[0] plus 3 from d[2]; the 2 of d[1] do not count.
	EXPECT_EQ(mining_threads, 4);
	EXPECT_EQ(d[2].queued_work, nullptr);
	EXPECT_EQ(d[2].queued_count, 0);

	// The queue lock was created and works.
	wr_lock(&d[2].queue_lock);
	rw_unlock(&d[2].queue_lock);
}

void drv_detect(void)
{
}
int64_t drv_scan(struct thr_info *)
{
	return 0;
}
void drv_shutdown(struct thr_info *)
{
}

TEST_F(DeviceTest, EmptyOperationsGetDefaults)
{
	struct device_drv drv = make_drv("FILL");
	drv.detect = drv_detect;
	drv.hash_work = hash_queued_work;
	drv.queued_scan = drv_scan;
	drv.thread_shutdown = drv_shutdown;
	// One limit is set and the other left at 0, so the checks cover both cases: 0.5 is kept and 0
	// becomes 1.0.
	drv.sole_max_diff = 0.5;
	struct qxpu_info dev = make_dev(&drv);
	add_qxpu(&dev);
	enable_device(&dev);

	EXPECT_EQ(drv.detect, drv_detect);
	EXPECT_EQ(drv.hash_work, hash_queued_work);
	EXPECT_EQ(drv.queued_scan, drv_scan);
	EXPECT_EQ(drv.thread_shutdown, drv_shutdown);
	EXPECT_EQ(drv.reinit_device, noop_reinit_device);
	EXPECT_EQ(drv.get_statline_before, blank_get_statline_before);
	EXPECT_EQ(drv.get_statline, noop_get_statline);
	EXPECT_EQ(drv.get_stats, noop_get_stats);
	EXPECT_EQ(drv.thread_prepare, noop_thread_prepare);
	EXPECT_EQ(drv.can_limit_work, noop_can_limit_work);
	EXPECT_EQ(drv.thread_init, noop_thread_init);
	EXPECT_EQ(drv.prepare_work, noop_prepare_work);
	// The default is shared with get_stats because both take a device and return bool. It returns
	// true, so a driver without its own queue_full reports a full queue.
	EXPECT_EQ(drv.queue_full, noop_get_stats);
	EXPECT_EQ(drv.flush_work, noop_reinit_device);
	EXPECT_EQ(drv.hw_error, noop_hw_error);
	EXPECT_EQ(drv.thread_enable, noop_thread_enable);
	// No defaults for these.
	EXPECT_EQ(drv.get_extra_fields, nullptr);
	EXPECT_EQ(drv.sole_scan, nullptr);
	EXPECT_EQ(drv.queued_max_diff, 1.0);
	EXPECT_EQ(drv.sole_max_diff, 0.5);

	// Filling again changes nothing.
	struct device_drv before = drv;
	// Devices may share one driver table, so a repeated fill must keep what an earlier one or the
	// driver put there.
	fill_device_drv(&dev);
	EXPECT_EQ(memcmp(&before, &drv, sizeof(drv)), 0);
}

TEST_F(DeviceTest, EmptyHashWorkGetsTheSoleWorkLoop)
{
	struct device_drv drv = make_drv("SOLE");
	struct qxpu_info dev = make_dev(&drv);
	fill_device_drv(&dev);
	EXPECT_EQ(drv.hash_work, hash_sole_work);
}

TEST(DefaultOperations, Results)
{
	// Null arguments show that these defaults never look at the thread, device or work they are
	// given.
	EXPECT_TRUE(noop_get_stats(nullptr));
	EXPECT_TRUE(noop_thread_prepare(nullptr));
	EXPECT_EQ(noop_can_limit_work(nullptr), 0xffffffffu);
	EXPECT_TRUE(noop_thread_init(nullptr));
	EXPECT_TRUE(noop_prepare_work(nullptr, nullptr));

	char line[64] = "BITFURY0 ";
	noop_get_statline(line, sizeof(line), nullptr);
	EXPECT_STREQ(line, "BITFURY0 ");
}

TEST(CopyDrv, CopyIsMarked)
{
	struct device_drv drv;
	memset(&drv, 0, sizeof(drv));
	drv.name = "COPY";
	drv.queued_max_diff = 2.0;
	struct device_drv *copy = copy_drv(&drv);
	EXPECT_TRUE(copy->is_copy);
	EXPECT_FALSE(drv.is_copy);
	EXPECT_STREQ(copy->name, "COPY");
	EXPECT_EQ(copy->queued_max_diff, 2.0);
	free(copy);
}

TEST(DevError, CountsKnownReasonsOnly)
{
	struct qxpu_info dev;
	memset(&dev, 0, sizeof(dev));

	time_t before = time(nullptr);
	dev_error(&dev, REASON_DEV_THROTTLE);
	// The literal index pins the reason's number, which doubles as its slot in reason_counts.
	EXPECT_EQ(dev.reason_counts[9], 1);
	EXPECT_EQ(dev.not_well_reason, REASON_DEV_THROTTLE);
	EXPECT_GE(dev.last_not_well, before);

	dev_error(&dev, REASON_THREAD_FAIL_INIT);
	EXPECT_EQ(dev.reason_counts[0], 1);

	// Cleared because the clock counts whole seconds: a second report within the same second would
	// otherwise look like no update.
	dev.last_not_well = 0;
	dev_error(&dev, static_cast<enum dev_reason>(12));
	EXPECT_EQ(dev.not_well_reason, 12);
	EXPECT_NE(dev.last_not_well, 0);
	int total = 0;
	for (int count : dev.reason_counts)
		total += count;
	// The two earlier reports make up the 2, so reason 12 reached no counter although its reason
	// and time were recorded.
	EXPECT_EQ(total, 2);
}

void *raise_sick(void *arg)
{
	for (int i = 0; i < 20000; i++)
		dev_error(static_cast<struct qxpu_info *>(arg), REASON_DEV_SICK_IDLE_60);
	return nullptr;
}

// The mining thread and the watchdog may report faults at the same time.
TEST(DevError, ConcurrentReportsAreNotLost)
{
	// Lives on this stack while four threads write to it, so they must all be joined before the
	// count is read or the test returns.
	struct qxpu_info dev;
	memset(&dev, 0, sizeof(dev));
	pthread_t threads[4];
	for (pthread_t &t : threads)
		ASSERT_EQ(pthread_create(&t, nullptr, raise_sick, &dev), 0);
	for (pthread_t &t : threads)
		pthread_join(t, nullptr);
	EXPECT_EQ(dev.reason_counts[REASON_DEV_SICK_IDLE_60], 4 * 20000);
}

// Kept at namespace scope because the driver table holds plain function pointers, which cannot
// capture a local counter.
int hw_error_calls;
void count_hw_error(struct thr_info *)
{
	hw_error_calls++;
}

TEST(IncHwErrors, CountsGloballyAndPerDeviceAndTellsTheDriver)
{
	struct device_drv drv;
	memset(&drv, 0, sizeof(drv));
	drv.hw_error = count_hw_error;
	struct qxpu_info dev;
	memset(&dev, 0, sizeof(dev));
	dev.drv = &drv;
	struct thr_info thr;
	memset(&thr, 0, sizeof(thr));
	// inc_hw_errors gets only the thread; it reaches the device through qxpu and the driver's
	// callback through drv, so both links must be set.
	thr.qxpu = &dev;

	// The global count carries over from other tests, so only its growth is checked.
	int before = hw_errors;
	hw_error_calls = 0;
	inc_hw_errors(&thr);
	EXPECT_EQ(hw_errors, before + 1);
	EXPECT_EQ(dev.hw_errors, 1);
	EXPECT_EQ(hw_error_calls, 1);
}

} // namespace
