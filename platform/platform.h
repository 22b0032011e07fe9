// The small POSIX layer under the support library: timer period, sleeps,
// clocks, terminal detection, the signal thread and re-execution.
// Plain functions on plain structs; nothing here logs or allocates for
// the caller.
#pragma once

#include <sys/time.h>
#include <time.h>

// The system timer period. Linux timers need no raising, so both are
// no-ops kept so that callers can bracket clock reads and sleeps.
void plat_timer_begin_period(unsigned int ms);
void plat_timer_end_period(unsigned int ms);

// Sleeps ms milliseconds but may end early when a signal handler runs on
// this thread. Returns true when it was woken early, false when the full
// time passed. ms 0 is one zero-length sleep.
bool plat_sleep_alertable(unsigned int ms);

// Sleeps ms milliseconds in full: an interrupting signal only makes it
// sleep again for the time left.
void plat_sleep_ms(unsigned int ms);

// Wall-clock time of day (CLOCK_REALTIME), 64-bit seconds.
void plat_wallclock(struct timeval *tv);

// Milliseconds of CLOCK_MONOTONIC: for spacing and deadlines that a change
// of the time of day must not move.
long long plat_monotonic_ms(void);

// The CLOCK_REALTIME time ms milliseconds from now: the deadline of a timed
// condition wait.
void plat_deadline_ms(struct timespec *deadline, unsigned int ms);

// Local calendar time of secs (thread-safe). False when it cannot convert.
bool plat_localtime(time_t secs, struct tm *out);

// True when fd is a terminal.
bool plat_isatty(int fd);

// Called on an ordinary thread (never inside a signal handler) with the
// signal number of the first SIGINT or SIGTERM that reaches the process.
typedef void (*plat_signal_fn)(int sig);

// Call once on the main thread before any other thread starts. Ignores
// SIGPIPE, blocks SIGINT and SIGTERM in the calling thread (so every thread
// started later inherits the block) and starts the one thread that takes
// them with sigwait. The first signal starts a detached thread running
// on_signal(sig). Any later SIGINT or SIGTERM acts as the disposition that
// was in force before this call (the default one ends the process).
// Returns 0 or the error number of the failed call.
int plat_signals_start(plat_signal_fn on_signal);

// Replaces the process by a new run of the same program file
// (/proc/self/exe) with argv (argv[0] first, null-terminated). Flushes all
// stdio streams and puts back the signal mask and SIGPIPE disposition that
// were in force before plat_signals_start. Returns only on failure, with
// the error number. Descriptors above standard error do not reach the new
// run, except the keep_count ones in keep_fds.
int plat_reexec(char *const argv[], const int *keep_fds, int keep_count);

// Marks every descriptor above standard error close-on-exec, except the
// keep_count ones in keep.
void plat_set_cloexec_except(const int *keep, int keep_count);
