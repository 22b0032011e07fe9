// Sleeps under signals, wall clock and local time past 2038.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <atomic>
#include <signal.h>
#include <thread>

namespace
{

long long monotonic_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void on_usr1(int)
{
}

class ClockSignals : public ::testing::Test
{
protected:
	void SetUp() override
	{
		struct sigaction act = {};
		act.sa_handler = on_usr1; // without SA_RESTART: nanosleep sees EINTR
		sigemptyset(&act.sa_mask);
		sigaction(SIGUSR1, &act, &old_);
	}
	void TearDown() override
	{
		sigaction(SIGUSR1, &old_, nullptr);
	}

	// Runs sleeper on a thread and interrupts it with SIGUSR1 every 20 ms
	// until it returns (for 10 s at the most), so that some signal lands
	// inside the sleep however late the thread gets there.
	long long interrupted_sleep(const std::function<void()> &sleeper)
	{
		std::atomic<bool> done{false};
		long long start = monotonic_ms(), slept = 0;
		std::thread t([&] {
			sleeper();
			slept = monotonic_ms() - start;
			done = true;
		});
		for (int i = 0; i < 500 && !done; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			if (!done)
				pthread_kill(t.native_handle(), SIGUSR1);
		}
		t.join();
		return slept;
	}

	struct sigaction old_;
};

TEST_F(ClockSignals, PlainSleepGoesOnForTheTimeLeft)
{
	long long slept = interrupted_sleep([] { plat_sleep_ms(300); });
	EXPECT_GE(slept, 299);
	EXPECT_LT(slept, 5000);
}

TEST_F(ClockSignals, AlertableSleepReportsAnEarlyWakeUp)
{
	bool woken = false;
	long long slept = interrupted_sleep([&] { woken = plat_sleep_alertable(5000); });
	EXPECT_TRUE(woken);
	EXPECT_LT(slept, 5000);
	EXPECT_FALSE(plat_sleep_alertable(0));
	EXPECT_FALSE(plat_sleep_alertable(5));
}

TEST(Clock, WallClockAgreesWithTime)
{
	struct timeval tv;
	time_t before = time(nullptr);
	plat_wallclock(&tv);
	time_t after = time(nullptr);
	// time() reads a coarse clock that may lag by a tick.
	EXPECT_GE(tv.tv_sec, before);
	EXPECT_LE(tv.tv_sec, after + 1);
	EXPECT_GE(tv.tv_usec, 0);
	EXPECT_LT(tv.tv_usec, 1000000);
}

TEST(Clock, LocalTimeBeyond2038)
{
	struct tm tm;
	// 2040-06-01 12:00:00 UTC; any time zone keeps the year.
	ASSERT_TRUE(plat_localtime((time_t)2222337600LL, &tm));
	EXPECT_EQ(tm.tm_year + 1900, 2040);
	EXPECT_EQ(tm.tm_mon + 1, 6);
}

TEST(Clock, PipesAreNoTerminal)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	EXPECT_FALSE(plat_isatty(fds[0]));
	EXPECT_FALSE(plat_isatty(-1));
	close(fds[0]);
	close(fds[1]);
}

} // namespace
