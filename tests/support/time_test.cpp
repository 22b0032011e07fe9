// Time value arithmetic and comparisons, and the millisecond sleep.
#include "support/util.h"

#include <gtest/gtest.h>
#include <atomic>
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace
{

// Checks the time helpers against worked values, then the sleeps against the monotonic clock. The
// arithmetic tests walk tables of operands and pass copies, since the helpers write their result
// into the second argument. Sleep tests use close lower bounds and loose upper ones, so a busy
// machine does not fail them. The last one signals a sleeping thread and shares a record and a
// counter with it.
static_assert(sizeof(((struct timeval *)nullptr)->tv_sec) == 8, "time values must not end in 2038");

struct timeval tv(long long sec, long usec)
{
	struct timeval t;
	t.tv_sec = sec;
	t.tv_usec = usec;
	return t;
}

struct arith_case {
	struct timeval a, b, sum_or_diff;
};

TEST(Time, SubtimeBorrowsASecond)
{
	// The first row has 100 - 200 = -100 microseconds, so one second is borrowed: 1 s and 999900.
	// The last row crosses 2^31 seconds: a difference of 7 s less half a second is 6 s and 500000.
	const arith_case cases[] = {
		{tv(5, 100), tv(3, 200), tv(1, 999900)},
		{tv(5, 300), tv(3, 200), tv(2, 100)},
		{tv(3, 0), tv(5, 0), tv(-2, 0)},
		{tv(0x80000005LL, 0), tv(0x7ffffffeLL, 500000), tv(6, 500000)},
	};
	for (const auto &c : cases) {
		struct timeval a = c.a, b = c.b;
		subtime(&a, &b);
		EXPECT_EQ(b.tv_sec, c.sum_or_diff.tv_sec);
		EXPECT_EQ(b.tv_usec, c.sum_or_diff.tv_usec);
		EXPECT_EQ(a.tv_sec, c.a.tv_sec) << "the first argument stays";
	}
}

TEST(Time, AddtimeCarriesASecond)
{
	// The third row adds up to exactly 1000000 microseconds, which must carry and leave 0, not
	// stay as a full million.
	const arith_case cases[] = {
		{tv(1, 600000), tv(2, 500000), tv(4, 100000)},
		{tv(1, 400000), tv(2, 500000), tv(3, 900000)},
		{tv(1, 500000), tv(2, 500000), tv(4, 0)},
		{tv(0x7fffffffLL, 999999), tv(0, 1), tv(0x80000000LL, 0)},
	};
	for (const auto &c : cases) {
		struct timeval a = c.a, b = c.b;
		addtime(&a, &b);
		EXPECT_EQ(b.tv_sec, c.sum_or_diff.tv_sec);
		EXPECT_EQ(b.tv_usec, c.sum_or_diff.tv_usec);
	}
}

TEST(Time, ComparisonsAndDifferences)
{
	struct timeval early = tv(10, 900000), late = tv(11, 100), same = tv(10, 900000);

	EXPECT_TRUE(time_more(&late, &early));
	EXPECT_FALSE(time_more(&early, &late));
	EXPECT_TRUE(time_less(&early, &late));
	EXPECT_FALSE(time_more(&early, &same));
	EXPECT_FALSE(time_less(&early, &same));
	// First argument minus second, in seconds: 11.000100 - 10.900000 = 0.1001.
	EXPECT_DOUBLE_EQ(tdiff(&late, &early), 0.1001);
	EXPECT_DOUBLE_EQ(us_tdiff(&late, &early), 100100.0);

	struct timeval copy;
	copy_time(&copy, &late);
	EXPECT_EQ(copy.tv_sec, 11);
	EXPECT_EQ(copy.tv_usec, 100);

	struct timeval y2040 = tv(2208988800LL, 0), y2000 = tv(946684800LL, 0);
	EXPECT_DOUBLE_EQ(tdiff(&y2040, &y2000), 1262304000.0);
}

long long monotonic_us()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

TEST(Nmsleep, SleepsAtLeastTheTimeAsked)
{
	long long start = monotonic_us();
	nmsleep(0);
	EXPECT_LT(monotonic_us() - start, 100000);

	start = monotonic_us();
	nmsleep(30);
	EXPECT_GE(monotonic_us() - start, 30000);

	start = monotonic_us();
	nusleep(20000);
	EXPECT_GE(monotonic_us() - start, 20000);
}

std::atomic<int> wakeups;

void count_wakeup(int)
{
	wakeups++;
}

struct sleeper {
	// The test waits for started before it sends signals; slept_us is a plain field, to be read
	// only after the join.
	unsigned int ms;
	long long slept_us;
	std::atomic<bool> started;
};

void *sleep_body(void *arg)
{
	sleeper *s = static_cast<sleeper *>(arg);
	long long start = monotonic_us();

	s->started = true;
	nmsleep(s->ms);
	s->slept_us = monotonic_us() - start;
	return nullptr;
}

TEST(Nmsleep, ASignalOnlyShortensByTheTimeAlreadySlept)
{
	struct sigaction act = {}, old;
	act.sa_handler = count_wakeup;
	sigemptyset(&act.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);

	sleeper s{400, 0, {false}};
	pthread_t thread;
	ASSERT_EQ(pthread_create(&thread, nullptr, sleep_body, &s), 0);
	while (!s.started)
		sched_yield();
	// Interrupt it several times while it sleeps; every wake-up must
	// send it back to sleep for what is left.
	for (int i = 0; i < 5; i++) {
		// Five gaps of 20 ms put the last signal near 100 ms, well inside the 400 ms sleep.
		struct timespec gap = {0, 20 * 1000000};
		nanosleep(&gap, nullptr);
		pthread_kill(thread, SIGUSR1);
	}
	pthread_join(thread, nullptr);
	// Restored only after the join, since a signal reaching the sleeper under the default action
	// would end the process.
	sigaction(SIGUSR1, &old, nullptr);

	EXPECT_GE(wakeups.load(), 1);
	// A sleep cut off by the first signal would measure about 20000.
	EXPECT_GE(s.slept_us, 399000);
	EXPECT_LT(s.slept_us, 5000000);
}

} // namespace
