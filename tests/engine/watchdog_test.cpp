// The watchdog's schedule (should_run_at at given local times, pausing and
// releasing the mining threads, the planned end) and its device verdicts
// (SICK, DEAD, WELL, restarts) at times the test chooses.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/run/watchdog.h"
#include "mainroad_fixture.h"

namespace
{

using mainroad::MainroadTest;

struct hm {
	int hour, minute;
};

// A disabled entry is written as 00:00 whatever `when` holds. The pause message prints the stop
// time even when no stop is enabled, so an hour left over from an earlier case would show up
// there.
void set_sched(struct schedtime *at, bool enable, hm when)
{
	at->enable = enable;
	at->tm.tm_hour = enable ? when.hour : 0;
	at->tm.tm_min = enable ? when.minute : 0;
}

// `start_on_after` is the expected schedstart.enable after the call, because should_run_at can
// change the schedule as well as read it.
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
	// schedstart and schedstop are globals that ScheduleTest uses too, so a time left enabled here
	// would change the verdicts of later tests.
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
	// The verdict comes first because the call itself may clear the flag checked next. With a
	// start of 08:00 alone, asking at 23:00 clears it; with a stop time of 17:00 as well, asking
	// at 08:00 leaves it set.
	EXPECT_EQ(should_run_at(c.now.hour, c.now.minute), c.run);
	EXPECT_EQ(schedstart.enable, c.start_on_after);
}

// The start minute belongs to the window and the stop minute does not: 08:00 to 17:00 runs at
// 08:00 and 16:59 but not at 17:00. A start later than the stop wraps past midnight, so 22:00 to
// 06:00 runs at 05:59 and rests at 21:59. Equal times do not make an empty window: 09:15 to 09:15
// still runs at noon.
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
	// The pause state outlives a test, and the daily window test ends paused, so the schedule is
	// resumed here before the next test starts. This precedes the base TearDown because
	// apply_schedule acts on the fake's thread record.
	void TearDown() override
	{
		if (schedule_paused())
			apply_schedule(true);
		set_sched(&schedstart, false, {0, 0});
		set_sched(&schedstop, false, {0, 0});
		fake->dev.enable_state = DEVICE_ENABLED;
		MainroadTest::TearDown();
	}

	// sem_getvalue reads the count without taking from it, so a release stays visible to later
	// checks.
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

	// A second stop verdict while already paused must leave the thread parked.
	apply_schedule(should_run_at(7, 59));
	EXPECT_TRUE(fake->thr.pause);

	apply_schedule(should_run_at(8, 0));
	EXPECT_FALSE(schedule_paused());
	EXPECT_FALSE(fake->thr.pause);
	EXPECT_EQ(sem_count(), 1);
	EXPECT_TRUE(log->contains("Restarting execution as per start time 08:00 scheduled"));
	// No stop time is enabled, so the restart has no next pause to announce.
	EXPECT_FALSE(log->contains("Will pause execution"));

	// The 08:00 call cleared schedstart.enable. With no schedule left, 07:00 now gives a run
	// verdict, although the same time paused the threads at the top of this test.
	apply_schedule(should_run_at(7, 0));
	EXPECT_FALSE(schedule_paused()) << "a start time alone works once";
}

TEST_F(ScheduleTest, DailyWindowAnnouncesTheNextPause)
{
	set_sched(&schedstart, true, {22, 0});
	set_sched(&schedstop, true, {6, 0});
	// Noon lies outside 22:00 to 06:00, so the first call already pauses.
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
	// The device is disabled while the schedule holds everything paused. The resume ends the
	// global pause but must skip this thread: its pause flag stays set and its semaphore gets no
	// post.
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
	// EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
	// Without a start time there is nothing to wait for, and reaching 18:30 ends the program with
	// code 0 where a daily window would pause.
	EXPECT_EXIT(apply_schedule(should_run_at(18, 30)), ::testing::ExitedWithCode(0),
		    "Terminating execution as planned");
}

// A device driver whose restarts the test counts.
int reinits;
// It only counts and leaves the device record alone, so a status seen after a pass was set by the
// health check and not by the restart.
void count_reinit(struct qxpu_info *)
{
	reinits++;
}

class HealthTest : public MainroadTest
{
protected:
	// The last report is fixed at second 1000000, the origin for each idle time in these tests.
	// awaiting_work has to be false, or the pass would not judge the device.
	void SetUp() override
	{
		MainroadTest::SetUp();
		reinits = 0;
		opt_restart = true;
		fake->drv.name = "FAKE";
		fake->drv.reinit_device = count_reinit;
		fake->dev.status = DEVICE_WELL;
		fake->thr.awaiting_work = false;
		fake->thr.last_report_tv = {1000000, 0};
	}
	void TearDown() override
	{
		opt_restart = true;
		MainroadTest::TearDown();
	}

	// One pass at `idle` seconds after the last report.
	void judge(long idle)
	{
		// `idle` counts from that one fixed report and not from the previous pass: judge(121)
		// followed by judge(150) means two passes 29 seconds apart.
		struct timeval now = {1000000 + idle, 0};
		check_device_health(&fake->dev, &now);
	}
};

struct health_case {
	const char *name;
	int status;
	long idle;
	int status_after;
	const char *message; // null: none of the verdict lines
	int reinits;
};

class HealthVerdictTest : public HealthTest, public ::testing::WithParamInterface<health_case>
{
};

TEST_P(HealthVerdictTest, OnePass)
{
	const health_case &c = GetParam();
	fake->dev.status = c.status;
	// The start of the one-minute restart wait is set to the time of this pass, so no time has
	// gone by for devices that begin SICK or DEAD. WellAt121 still expects one restart because
	// that one comes with the SICK verdict itself.
	fake->thr.sick_tv = {1000000 + c.idle, 0}; // no restart due
	judge(c.idle);
	EXPECT_EQ(fake->dev.status, c.status_after);
	if (c.message)
		EXPECT_TRUE(log->contains(c.message)) << log->text();
	else
		EXPECT_FALSE(log->contains("FAKE0:")) << log->text();
	EXPECT_EQ(reinits, c.reinits);
}

// The limits are strict. At 120 idle seconds a WELL device stays WELL and a SICK one stays SICK;
// 121 makes the first SICK, 119 makes the second WELL, and 601 makes it DEAD. A device in INIT
// turns WELL without a log line, and even 5000 seconds do not make it SICK.
INSTANTIATE_TEST_SUITE_P(
	Health, HealthVerdictTest,
	::testing::Values(
		health_case{"WellAt120", DEVICE_WELL, 120, DEVICE_WELL, nullptr, 0},
		health_case{"WellAt121", DEVICE_WELL, 121, DEVICE_SICK,
			    "FAKE0: Idle for more than 60 seconds, declaring SICK!", 1},
		health_case{"SickAt119", DEVICE_SICK, 119, DEVICE_WELL,
			    "FAKE0: Recovered, declaring WELL!", 0},
		health_case{"SickAt120", DEVICE_SICK, 120, DEVICE_SICK, nullptr, 0},
		health_case{"SickAt601", DEVICE_SICK, 601, DEVICE_DEAD,
			    "FAKE0: Not responded for more than 10 minutes, declaring DEAD!", 0},
		health_case{"DeadAt50", DEVICE_DEAD, 50, DEVICE_WELL,
			    "FAKE0: Recovered, declaring WELL!", 0},
		health_case{"InitAt10", DEVICE_INIT, 10, DEVICE_WELL, nullptr, 0},
		health_case{"InitNeverSick", DEVICE_INIT, 5000, DEVICE_INIT, nullptr, 0}),
	[](const ::testing::TestParamInfo<health_case> &info) { return info.param.name; });

TEST_F(HealthTest, SickVerdictZeroesRatesAndRecordsTheReason)
{
	fake->dev.rolling = fake->thr.rolling = 12.5;
	judge(121);
	EXPECT_EQ(fake->dev.rolling, 0);
	EXPECT_EQ(fake->thr.rolling, 0);
	EXPECT_EQ(fake->dev.reason_counts[REASON_DEV_SICK_IDLE_60], 1);
	// The verdict stamps sick_tv with the time of the pass, and the wait for the next restart is
	// measured from it.
	EXPECT_EQ(fake->thr.sick_tv.tv_sec, 1000000 + 121);
	EXPECT_TRUE(log->contains("FAKE0: Attempting to restart"));

	judge(601);
	EXPECT_EQ(fake->dev.reason_counts[REASON_DEV_DEAD_IDLE_600], 1);
}

// The pass at 150 is 29 seconds after the verdict and too early; 182 is 61 seconds after it and
// restarts. At 601 the device only turns DEAD, then 662 and 723 follow at 61-second steps with one
// restart each.
TEST_F(HealthTest, SickAndDeadDevicesAreRestartedEveryMinute)
{
	judge(121); // SICK, first restart
	judge(150);
	EXPECT_EQ(reinits, 1);
	judge(182); // 61 s after the verdict
	EXPECT_EQ(reinits, 2);
	judge(601); // DEAD, no restart with the verdict
	EXPECT_EQ(reinits, 2);
	judge(662);
	EXPECT_EQ(reinits, 3);
	judge(723);
	EXPECT_EQ(reinits, 4);
	EXPECT_EQ(fake->dev.status, DEVICE_DEAD);
}

TEST_F(HealthTest, NoRestartsWithoutTheOption)
{
	opt_restart = false;
	judge(121);
	judge(601);
	// This is 99 seconds after the DEAD verdict, so a restart would be due if the option were on.
	// The verdicts themselves do not depend on it.
	judge(700);
	EXPECT_EQ(fake->dev.status, DEVICE_DEAD);
	EXPECT_EQ(reinits, 0);
	EXPECT_FALSE(log->contains("Attempting to restart"));
}

TEST_F(HealthTest, DevicesNotInsideAScanAreNotJudged)
{
	// 5000 seconds would be far over the SICK limit, so an unchanged WELL shows that this
	// condition alone stops the judging. The second half shows the same for a disabled device.
	fake->thr.awaiting_work = true;
	judge(5000);
	EXPECT_EQ(fake->dev.status, DEVICE_WELL);

	fake->thr.awaiting_work = false;
	fake->dev.enable_state = DEVICE_DISABLED;
	judge(5000);
	EXPECT_EQ(fake->dev.status, DEVICE_WELL);
	fake->dev.enable_state = DEVICE_ENABLED;
}

// A thread whose preparation failed leaves its slot empty: the device is
// judged by the next listed thread, and one without any thread is skipped.
TEST_F(HealthTest, EmptyThreadSlots)
{
	struct thr_info *only_second[3] = {nullptr, &fake->thr, nullptr};
	fake->dev.thr = only_second;
	fake->dev.threads = 2;
	judge(121);
	EXPECT_EQ(fake->dev.status, DEVICE_SICK);

	// The device is still SICK from the pass above. Had it been judged at 5000 seconds it would be
	// DEAD, so SICK here means it was skipped.
	struct thr_info *none[2] = {nullptr, nullptr};
	fake->dev.thr = none;
	fake->dev.threads = 1;
	judge(5000);
	EXPECT_EQ(fake->dev.status, DEVICE_SICK);

	fake->dev.thr = nullptr;
	judge(5000);
	EXPECT_EQ(fake->dev.status, DEVICE_SICK);

	// The slot arrays above are locals of this test, so the device gets the fixture's list back
	// before TearDown runs.
	fake->dev.thr = fake->thr_list;
	fake->dev.threads = 1;
}

} // namespace
