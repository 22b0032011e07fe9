// applog's back end: the time stamp, the console line and the copy to a
// redirected standard error.
#include "support/logging.h"
#include "support/fatal.h"
#include "support/locks.h"
#include "support/util.h"
#include "platform/platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

int opt_log_level = LOG_LEVEL_NOTICE;
bool opt_log_output;
bool opt_debug;
bool opt_quiet;
pthread_mutex_t console_lock = PTHREAD_MUTEX_INITIALIZER;

// Set while this thread holds console_lock for its write, so that a fatal
// error in that window writes without taking the lock a second time.
static thread_local bool holding_console;

// While the process is quitting, a lock is tried this many times, a
// millisecond apart, before the line is written without it.
static const int quit_lock_tries = 50;

static const char console_tail[] = "                    \n";

void log_format(char *buf, size_t size, const char *text)
{
	snprintf(buf, size, "%s", text);
}

void log_format_args(char *buf, size_t size, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vsnprintf(buf, size, format, args);
	va_end(args);
}

static void make_stamp(char *stamp, size_t size)
{
	struct timeval now;
	struct tm tm;

	qxtime(&now);
	if (!plat_localtime(now.tv_sec, &tm))
		memset(&tm, 0, sizeof(tm));
	snprintf(stamp, size, " [%d-%02d-%02d %02d:%02d:%02d] ", tm.tm_year + 1900, tm.tm_mon + 1,
		 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// One line as one stdio call, flushed at once as on a console.
static void put_line(FILE *stream, const char *stamp, const char *text, const char *tail)
{
	fprintf(stream, "%s%s%s", stamp, text, tail);
	fflush(stream);
}

static bool try_stream(FILE *stream)
{
	for (int i = 0; i < quit_lock_tries; i++) {
		if (ftrylockfile(stream) == 0)
			return true;
		plat_sleep_ms(1);
	}
	return false;
}

// The same line when a lock may never come free (the process is quitting
// or this thread failed inside its own write): the stream's lock is only
// tried, and the line goes straight to the descriptor without it.
static void put_line_bounded(FILE *stream, const char *stamp, const char *text, const char *tail)
{
	if (try_stream(stream)) {
		fputs_unlocked(stamp, stream);
		fputs_unlocked(text, stream);
		fputs_unlocked(tail, stream);
		fflush_unlocked(stream);
		funlockfile(stream);
		return;
	}
	struct iovec parts[3] = {
		{const_cast<char *>(stamp), strlen(stamp)},
		{const_cast<char *>(text), strlen(text)},
		{const_cast<char *>(tail), strlen(tail)},
	};
	ssize_t ignored = writev(fileno(stream), parts, 3);
	(void)ignored;
}

static bool try_console_lock(void)
{
	for (int i = 0; i < quit_lock_tries; i++) {
		if (pthread_mutex_trylock(&console_lock) == 0)
			return true;
		plat_sleep_ms(1);
	}
	return false;
}

static void write_console(const char *stamp, const char *text)
{
	if (holding_console) {
		put_line_bounded(stdout, stamp, text, console_tail);
		return;
	}
	if (quit_in_progress()) {
		bool locked = try_console_lock();

		put_line_bounded(stdout, stamp, text, console_tail);
		if (locked)
			pthread_mutex_unlock(&console_lock);
		return;
	}
	mutex_lock(&console_lock);
	holding_console = true;
	put_line(stdout, stamp, text, console_tail);
	mutex_unlock(&console_lock);
	holding_console = false;
}

void _applog(int level, const char *text)
{
	char stamp[64];
	int cancel_state;

	// A thread cancelled halfway through would leave console_lock (or a
	// stream's lock) held and stop all output for good.
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
	make_stamp(stamp, sizeof(stamp));
	if (!plat_isatty(STDERR_FILENO)) {
		if (quit_in_progress() || holding_console)
			put_line_bounded(stderr, stamp, text, "\n");
		else
			put_line(stderr, stamp, text, "\n");
	}
	if (!load_shared(opt_quiet) || level == LOG_LEVEL_ERROR)
		write_console(stamp, text);
	pthread_setcancelstate(cancel_state, nullptr);
}
