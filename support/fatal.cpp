// quit and the guard that lets exactly one thread run the exit path.
#include "support/fatal.h"
#include "support/logging.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

static std::atomic<bool> quitting{false};
// Set once by the engine at start-up; read by the one thread that quits.
static std::atomic<quit_hook_fn> quit_hook{nullptr};

void set_quit_hook(quit_hook_fn hook)
{
	quit_hook.store(hook);
}

bool quit_in_progress(void)
{
	return quitting.load();
}

// Flushes a stream only if nobody holds it: a thread that was cancelled
// while writing may have left its lock taken for good.
static void flush_if_free(FILE *stream)
{
	if (ftrylockfile(stream) == 0) {
		fflush_unlocked(stream);
		funlockfile(stream);
	}
}

[[noreturn]] static void end_process(int status)
{
	flush_if_free(stdout);
	flush_if_free(stderr);
	_exit(status);
}

void fatal_exit(int status, const char *text)
{
	if (quitting.exchange(true)) {
		// Someone already runs the exit path (perhaps this very thread,
		// failing inside it): say why and end without running it again.
		_applog(LOG_LEVEL_ERROR, text);
		end_process(1);
	}
	_applog(LOG_LEVEL_ERROR, text);
	quit_hook_fn hook = quit_hook.load();
	if (hook)
		hook(status);
	// The hook ends the process; without one, or should it come back,
	// end here.
	end_process(status);
}

void quit(int status, const char *format, ...)
{
	char text[LOGBUFSIZ];
	va_list args;

	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	fatal_exit(status, text);
}
