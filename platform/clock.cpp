// Clocks, sleeps and terminal detection of the POSIX layer.
#include "platform/platform.h"

#include <errno.h>
#include <unistd.h>

// Waits and clock reads work on timespec values, with milliseconds split into whole seconds and a
// nanosecond rest. No state is kept between calls.
void plat_timer_begin_period(unsigned int)
{
	// Linux sleeps and clock reads are already fine-grained.
}

void plat_timer_end_period(unsigned int)
{
}

static struct timespec ms_to_timespec(unsigned int ms)
{
	struct timespec ts;
	// The nanosecond field must stay below one second: 1500 ms gives 1 s and 500000000 ns.
	ts.tv_sec = ms / 1000;
	ts.tv_nsec = (long)(ms % 1000) * 1000000L;
	return ts;
}

bool plat_sleep_alertable(unsigned int ms)
{
	struct timespec req = ms_to_timespec(ms);
	return nanosleep(&req, nullptr) != 0 && errno == EINTR;
}

void plat_sleep_ms(unsigned int ms)
{
	struct timespec req = ms_to_timespec(ms);
	struct timespec left;

	// Resuming with the time left, not the full request, keeps repeated signals from stretching
	// the sleep.
	while (nanosleep(&req, &left) != 0 && errno == EINTR)
		req = left;
}

long long plat_monotonic_ms(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void plat_wallclock(struct timeval *tv)
{
	struct timespec now;

	clock_gettime(CLOCK_REALTIME, &now);
	tv->tv_sec = now.tv_sec;
	tv->tv_usec = now.tv_nsec / 1000;
}

void plat_deadline_ms(struct timespec *deadline, unsigned int ms)
{
	clock_gettime(CLOCK_REALTIME, deadline);
	deadline->tv_sec += ms / 1000;
	deadline->tv_nsec += (long)(ms % 1000) * 1000000L;
	// Both parts are below one second, so one carry is enough: 700 ms plus 500 ms becomes 1 s and
	// 200 ms.
	if (deadline->tv_nsec >= 1000000000L) {
		deadline->tv_sec++;
		deadline->tv_nsec -= 1000000000L;
	}
}

bool plat_localtime(time_t secs, struct tm *out)
{
	return localtime_r(&secs, out) != nullptr;
}

bool plat_isatty(int fd)
{
	return isatty(fd) == 1;
}
