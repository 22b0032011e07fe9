// Sleeps under signals, wall clock, deadlines of timed waits and local time
// past 2038.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <atomic>
#include <errno.h>
#include <pthread.h>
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

long long realtime_ns(const struct timespec &ts)
{
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long realtime_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return realtime_ns(ts);
}

// A deadline is ms after the clock read inside, with its nanoseconds below
// a second: a condition wait refuses any other with EINVAL at once.
void expect_deadline(unsigned int ms, struct timespec *deadline, struct timespec *before)
{
	clock_gettime(CLOCK_REALTIME, before);
	plat_deadline_ms(deadline, ms);
	long long after = realtime_ns();
	ASSERT_GE(deadline->tv_nsec, 0);
	ASSERT_LT(deadline->tv_nsec, 1000000000L);
	EXPECT_GE(realtime_ns(*deadline), realtime_ns(*before) + ms * 1000000LL);
	EXPECT_LE(realtime_ns(*deadline), after + ms * 1000000LL);
}

TEST(Clock, DeadlinesCarryIntoTheSeconds)
{
	struct timespec deadline, before;
	for (unsigned int ms : {0u, 1u, 500u, 999u, 1000u, 1001u, 1999u, 2500u, 4294967295u}) {
		SCOPED_TRACE(ms);
		expect_deadline(ms, &deadline, &before);
	}
	// Lengths of 999 ms past whole seconds carry unless the clock is in
	// the first millisecond of a second: taken until they did.
	for (unsigned int ms : {999u, 1999u}) {
		SCOPED_TRACE(ms);
		bool carried = false;
		long long until = realtime_ns() + 1000000000LL;
		while (!carried && realtime_ns() < until) {
			expect_deadline(ms, &deadline, &before);
			if (::testing::Test::HasFatalFailure())
				return;
			carried = deadline.tv_sec > before.tv_sec + (time_t)(ms / 1000);
		}
		EXPECT_TRUE(carried);
	}
}

// Nobody signals the condition, so the wait ends at its deadline: not
// before it, and by timing out rather than by refusing the deadline.
TEST(Clock, ATimedWaitLastsUntilItsDeadline)
{
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
	struct timespec deadline;
	plat_deadline_ms(&deadline, 999);
	pthread_mutex_lock(&lock);
	int rc = 0;
	while (rc == 0)
		rc = pthread_cond_timedwait(&cond, &lock, &deadline);
	pthread_mutex_unlock(&lock);
	EXPECT_EQ(rc, ETIMEDOUT);
	EXPECT_GE(realtime_ns(), realtime_ns(deadline));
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
