// nmsleep and nusleep: a sleep that an early wake-up only shortens by the
// time already slept, measured against a deadline on the wall clock.
#include "support/util.h"
#include "platform/platform.h"

static void sleep_for(long long secs, long long nsecs)
{
	plat_timer_begin_period(1);
	for (;;) {
		struct timeval start, deadline, now;
		unsigned int ms = (unsigned int)(secs * 1000 + (nsecs + 999999) / 1000000);

		qxtime(&start);
		if (!plat_sleep_alertable(ms))
			break;
		deadline.tv_sec = start.tv_sec + secs;
		deadline.tv_usec = start.tv_usec + (nsecs + 999) / 1000;
		if (deadline.tv_usec > 1000000) {
			deadline.tv_sec++;
			deadline.tv_usec -= 1000000;
		}
		qxtime(&now);
		if (time_more(&now, &deadline))
			break;
		subtime(&deadline, &now); // now = what is left
		secs = now.tv_sec;
		nsecs = (long long)now.tv_usec * 1000;
	}
	plat_timer_end_period(1);
}

void nmsleep(unsigned int ms)
{
	sleep_for(ms / 1000, (long long)(ms % 1000) * 1000000);
}

void nusleep(unsigned int us)
{
	sleep_for(us / 1000000, (long long)(us % 1000000) * 1000);
}
