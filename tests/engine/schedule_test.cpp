// The daily schedule: should_run_at at given local times, pausing and
// releasing the mining threads, the planned end.
#include <gtest/gtest.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/run/schedule.h"
#include "mainroad_fixture.h"

namespace
{

using mainroad::MainroadTest;

struct hm {
	int hour, minute;
};

void set_sched(struct schedtime *at, bool enable, hm when)
{
	at->enable = enable;
	at->tm.tm_hour = enable ? when.hour : 0;
	at->tm.tm_min = enable ? when.minute : 0;
}

struct sched_case {
	const char *name;
	bool start_on;
	hm start;
	bool stop_on;
	hm stop;
	hm now;
	bool run;
	bool start_on_after;
};

class ShouldRunTest : public ::testing::TestWithParam<sched_case>
{
protected:
	void TearDown() override
	{
		set_sched(&schedstart, false, {0, 0});
		set_sched(&schedstop, false, {0, 0});
	}
};

TEST_P(ShouldRunTest, VerdictAtTimeOfDay)
{
	const sched_case &c = GetParam();
	set_sched(&schedstart, c.start_on, c.start);
	set_sched(&schedstop, c.stop_on, c.stop);
	EXPECT_EQ(should_run_at(c.now.hour, c.now.minute), c.run);
	EXPECT_EQ(schedstart.enable, c.start_on_after);
}

INSTANTIATE_TEST_SUITE_P(
	Schedule, ShouldRunTest,
	::testing::Values(
		sched_case{"NoSchedule", false, {}, false, {}, {3, 14}, true, false},
		sched_case{"StartOnlyBefore", true, {8, 0}, false, {}, {7, 59}, false, true},
		// The start time works once: it is cleared when reached.
		sched_case{"StartOnlyReached", true, {8, 0}, false, {}, {8, 0}, true, false},
		sched_case{"StartOnlyAfter", true, {8, 0}, false, {}, {23, 0}, true, false},
		sched_case{"StopOnlyBefore", false, {}, true, {18, 30}, {18, 29}, true, false},
		sched_case{"StopOnlyReached", false, {}, true, {18, 30}, {18, 30}, false, false},
		sched_case{"DayBefore", true, {8, 0}, true, {17, 0}, {7, 59}, false, true},
		sched_case{"DayStart", true, {8, 0}, true, {17, 0}, {8, 0}, true, true},
		sched_case{"DayLast", true, {8, 0}, true, {17, 0}, {16, 59}, true, true},
		sched_case{"DayStop", true, {8, 0}, true, {17, 0}, {17, 0}, false, true},
		sched_case{"NightStart", true, {22, 0}, true, {6, 0}, {22, 0}, true, true},
		sched_case{"NightAfterMidnight", true, {22, 0}, true, {6, 0}, {5, 59}, true, true},
		sched_case{"NightStop", true, {22, 0}, true, {6, 0}, {6, 0}, false, true},
		sched_case{"NightDay", true, {22, 0}, true, {6, 0}, {21, 59}, false, true},
		sched_case{"EqualTimes", true, {9, 15}, true, {9, 15}, {12, 0}, true, true}),
	[](const ::testing::TestParamInfo<sched_case> &info) { return info.param.name; });

class ScheduleTest : public MainroadTest
{
protected:
	void TearDown() override
	{
		if (schedule_paused())
			apply_schedule(true);
		set_sched(&schedstart, false, {0, 0});
		set_sched(&schedstop, false, {0, 0});
		fake->dev.enable_state = DEVICE_ENABLED;
		MainroadTest::TearDown();
	}

	int sem_count()
	{
		int value = 0;
		sem_getvalue(&fake->thr.sem, &value);
		return value;
	}
};

TEST_F(ScheduleTest, PausesUntilTheStartTimeThenReleasesOnce)
{
	set_sched(&schedstart, true, {8, 0});
	apply_schedule(should_run_at(7, 0));
	EXPECT_TRUE(schedule_paused());
	EXPECT_TRUE(fake->thr.pause);
	EXPECT_TRUE(log->contains("Pausing execution as per stop time 00:00 scheduled"));
	EXPECT_TRUE(log->contains("Will restart execution as scheduled at 08:00"));

	apply_schedule(should_run_at(7, 59));
	EXPECT_TRUE(fake->thr.pause);

	apply_schedule(should_run_at(8, 0));
	EXPECT_FALSE(schedule_paused());
	EXPECT_FALSE(fake->thr.pause);
	EXPECT_EQ(sem_count(), 1);
	EXPECT_TRUE(log->contains("Restarting execution as per start time 08:00 scheduled"));
	EXPECT_FALSE(log->contains("Will pause execution"));

	apply_schedule(should_run_at(7, 0));
	EXPECT_FALSE(schedule_paused()) << "a start time alone works once";
}

TEST_F(ScheduleTest, DailyWindowAnnouncesTheNextPause)
{
	set_sched(&schedstart, true, {22, 0});
	set_sched(&schedstop, true, {6, 0});
	apply_schedule(should_run_at(12, 0));
	EXPECT_TRUE(log->contains("Pausing execution as per stop time 06:00 scheduled"));
	apply_schedule(should_run_at(22, 0));
	EXPECT_TRUE(log->contains("Restarting execution as per start time 22:00 scheduled"));
	EXPECT_TRUE(log->contains("Will pause execution as scheduled at 06:00"));
	apply_schedule(should_run_at(2, 0));
	EXPECT_FALSE(schedule_paused());
	apply_schedule(should_run_at(6, 0));
	EXPECT_TRUE(schedule_paused());
}

TEST_F(ScheduleTest, DisabledDeviceStaysParkedOnResume)
{
	set_sched(&schedstart, true, {8, 0});
	apply_schedule(should_run_at(7, 0));
	fake->dev.enable_state = DEVICE_DISABLED;
	apply_schedule(should_run_at(8, 0));
	EXPECT_FALSE(schedule_paused());
	EXPECT_TRUE(fake->thr.pause);
	EXPECT_EQ(sem_count(), 0);
}

TEST_F(ScheduleTest, StopTimeWithoutStartEndsTheProgram)
{
	set_sched(&schedstop, true, {18, 30});
	apply_schedule(should_run_at(18, 29));
	EXPECT_FALSE(schedule_paused());
	EXPECT_EXIT(apply_schedule(should_run_at(18, 30)), ::testing::ExitedWithCode(0),
		    "Terminating execution as planned");
}

} // namespace
