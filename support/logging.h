// The one logging call of the program, the console lock and the fatal exit.
// A line goes to standard output (stamp, text, twenty blanks) and, when
// standard error is redirected, a copy without the blanks to standard error.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "support/shared.h"

enum log_level {
	LOG_LEVEL_ERROR = 0, // shown also under --quiet
	LOG_LEVEL_WARNING = 1,
	LOG_LEVEL_NOTICE = 2,
	LOG_LEVEL_INFO = 3,  // needs verbose output
	LOG_LEVEL_DEBUG = 4, // needs debug output
};

// Size of the buffer a message is formatted into; longer texts are cut.
#define LOGBUFSIZ 256

// Output options. Defined here, set by option handling and the API.
extern int opt_log_level;   // level limit, LOG_LEVEL_NOTICE
extern bool opt_log_output; // verbose output
extern bool opt_debug;      // debug output
extern bool opt_quiet;      // standard output shows error lines only

// Held while one line is written to standard output; innermost lock of the
// program. Statically initialised, so logging works before start-up runs.
extern pthread_mutex_t console_lock;

// Writes one line; no level filter, only --quiet is tested here. Outside
// text (pool data, option values) must reach it through applog's "%s".
void _applog(int level, const char *text);

// Logs text at error level without any filter, then ends the process
// through the registered exit hook (the engine's _quit), or with status
// itself while none is registered. Only the first thread to get here runs
// the hook; a later fatal error (on any thread, or from inside the hook)
// writes its text without waiting for console_lock and ends the process
// with status 1. Every fatal end of the program goes through quit.
[[noreturn]] void quit(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The end-of-run clean-up and exit that quit runs. The support library
// sits below the engine and cannot call it, so the engine registers its
// _quit here at start-up; hook must end the process.
typedef void (*quit_hook_fn)(int status);
void set_quit_hook(quit_hook_fn hook);

// The filter of applog: debug lines need opt_debug; then a line passes
// with verbose output or when its level is within opt_log_level. The RPC
// API switches the flags while every thread logs: shared settings.
inline bool log_wanted(int level)
{
	if (level == LOG_LEVEL_DEBUG && !load_shared(opt_debug))
		return false;
	return load_shared(opt_log_output) || level <= opt_log_level;
}

// applog's formatting into a LOGBUFSIZ buffer, always terminated. A
// message without arguments is copied unchanged, never read as a format.
void log_format(char *buf, size_t size, const char *text);
void log_format_args(char *buf, size_t size, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

// The filtered logging call. When the level does not pass, nothing is
// formatted and the arguments are not evaluated.
#define applog(level, fmt, ...)                                                         \
	do {                                                                            \
		int applog_level_ = (level);                                            \
		if (log_wanted(applog_level_)) {                                        \
			char applog_buf_[LOGBUFSIZ];                                    \
			log_format##__VA_OPT__(_args)(applog_buf_, sizeof(applog_buf_), \
						      fmt __VA_OPT__(, ) __VA_ARGS__);  \
			_applog(applog_level_, applog_buf_);                            \
		}                                                                       \
	} while (0)
