// Restart by re-execution. Nothing the old run opened may leak into the
// new one, except a share log descriptor the command line handed in (the
// new run opens it again by its number).
#include "engine/run/restart.h"

#include "engine/run/globals.h"
#include "engine/run/shutdown.h"
#include "engine/run/startup.h"
#include "platform/platform.h"
#include "support/logging.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// A whole decimal number, as "--sharelog" reads a descriptor (the empty
// text is no value there).
static bool decimal_fd(const char *text, int *fd)
{
	if (!*text)
		return false;
	long value = 0;
	for (const char *c = text; *c; c++) {
		if (*c < '0' || *c > '9')
			return false;
		value = value * 10 + (*c - '0');
		if (value > 1 << 30)
			return false;
	}
	*fd = (int)value;
	return true;
}

int sharelog_fds_in_args(char *const args[], int *fds, int max)
{
	static const char option[] = "--sharelog";
	const size_t option_len = strlen(option);
	int count = 0;

	for (int i = 0; args[i] && count < max; i++) {
		const char *value = nullptr;
		if (!strcmp(args[i], option))
			value = args[i + 1];
		else if (!strncmp(args[i], option, option_len) && args[i][option_len] == '=')
			value = args[i] + option_len + 1;
		int fd;
		if (value && decimal_fd(value, &fd))
			fds[count++] = fd;
	}
	return count;
}

void app_restart(void)
{
	claim_process_end();
	applog(LOG_LEVEL_WARNING, "Attempting to restart %s", packagename);
	if (successful_connect)
		__kill_work();
	clean_up();

	int keep[16];
	int keep_count = sharelog_fds_in_args(initial_args, keep, 16);
	plat_reexec(initial_args, keep, keep_count);

	// The threads are stopped and the HTTP library is released: this run
	// cannot go on mining.
	quit(1, "Failed to restart application");
}
