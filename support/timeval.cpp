// The clock read and arithmetic on (seconds, microseconds) time values.
#include "support/util.h"
#include "platform/platform.h"

// Reads the wall clock and does arithmetic and ordering on pairs of seconds and microseconds.
// subtime and addtime overwrite their second argument and borrow or carry at most once, so both
// inputs need microseconds from 0 to 999999.
void qxtime(struct timeval *tv)
{
	plat_timer_begin_period(1);
	plat_wallclock(tv);
	plat_timer_end_period(1);
}

void subtime(struct timeval *a, struct timeval *b)
{
	b->tv_sec = a->tv_sec - b->tv_sec;
	b->tv_usec = a->tv_usec - b->tv_usec;
	// Borrows a second: 5 s 200000 us less 3 s 700000 us first gives 2 s -500000 us, then 1 s
	// 500000 us.
	if (b->tv_usec < 0) {
		b->tv_usec += 1000000;
		b->tv_sec--;
	}
}

void addtime(struct timeval *a, struct timeval *b)
{
	b->tv_sec = a->tv_sec + b->tv_sec;
	b->tv_usec = a->tv_usec + b->tv_usec;
	if (b->tv_usec > 999999) {
		b->tv_usec -= 1000000;
		b->tv_sec++;
	}
}

bool time_more(const struct timeval *a, const struct timeval *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec > b->tv_sec;
	return a->tv_usec > b->tv_usec;
}

bool time_less(const struct timeval *a, const struct timeval *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec;
	return a->tv_usec < b->tv_usec;
}

void copy_time(struct timeval *dest, const struct timeval *src)
{
	dest->tv_sec = src->tv_sec;
	dest->tv_usec = src->tv_usec;
}

double tdiff(const struct timeval *end, const struct timeval *start)
{
	// No borrow is needed, as a negative microsecond part simply lowers the sum.
	return (double)(end->tv_sec - start->tv_sec) +
	       (double)(end->tv_usec - start->tv_usec) / 1000000.0;
}

double us_tdiff(const struct timeval *end, const struct timeval *start)
{
	return (double)(end->tv_sec - start->tv_sec) * 1000000.0 +
	       (double)(end->tv_usec - start->tv_usec);
}
