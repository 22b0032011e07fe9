// Hash meter, status lines and the end-of-run summary: decaying hash rates
// per thread, device and program, the periodic console lines, and the
// statistics reset the API asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

struct qxpu_info;

// Room for one status or device line.
#define STATLINE_SIZE 256

// The last status line formed; under hash_lock.
extern char statusline[STATLINE_SIZE];

// Adds hashes_done (done over the interval diff) to thread thr_id's rates
// (thr_id -1: none, only the program totals) and prints the status line
// once every opt_log_interval seconds.
void hashmeter(int thr_id, const struct timeval *diff, uint64_t hashes_done);

// One step of a decaying average: *f moves towards fadd by an amount that
// grows with fsecs relative to opt_log_interval.
void decay_time(double *f, double fadd, double fsecs);

// The device line of qxpu ("BITFURY0 ...").
void get_statline(char *buf, size_t bufsiz, struct qxpu_info *qxpu);
// The same line with its averages over elapsed seconds (at least one), as
// the summary gives them over the whole run.
void get_statline_over(char *buf, size_t bufsiz, struct qxpu_info *qxpu, double elapsed);

// Default of a driver's get_statline_before: fifteen blanks and "| ".
void blank_get_statline_before(char *buf, size_t bufsiz, struct qxpu_info *qxpu);

// Rate helpers shared by the meter and the summary. A run time or interval
// can be 0 ("--log 0", a summary right after start): such a rate is 0.
inline double per_second(double amount, double secs)
{
	return secs > 0.0 ? amount / secs : 0.0;
}

// A rate in megahashes per second as whole hashes per second (truncated).
inline uint64_t mhs_to_hashes(double mhs)
{
	double hashes = mhs * 1000000.0;
	if (!(hashes > 0.0))
		return 0;
	if (hashes >= 18446744073709551615.0)
		return UINT64_MAX;
	return (uint64_t)hashes;
}

// Whole seconds from start to end, borrowing a second when end's
// microseconds are below start's.
inline long long whole_seconds_between(const struct timeval *start, const struct timeval *end)
{
	long long secs = (long long)end->tv_sec - (long long)start->tv_sec;
	if (end->tv_usec < start->tv_usec)
		secs--;
	return secs;
}

void print_summary(void);
void zero_stats(void);
void zero_bestshare(void);
