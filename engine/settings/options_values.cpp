// Option callbacks for plain settings: ranged integers, strategies, texts,
// the device selection, the start/stop schedule and the share log.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/run/globals.h"
#include "engine/settings/options.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

// A value outside the range is refused and the setting keeps its value.
static char *set_int_range(const char *text, void *value, int min, int max)
{
	int parsed;
	if (char *err = opt_set_intval(text, &parsed))
		return err;
	if (parsed < min || parsed > max)
		return option_problem("Value out of range");
	*static_cast<int *>(value) = parsed;
	return nullptr;
}

char *set_int_0_to_9999(const char *text, void *value)
{
	return set_int_range(text, value, 0, 9999);
}
char *set_int_1_to_65535(const char *text, void *value)
{
	return set_int_range(text, value, 1, 65535);
}
char *set_int_0_to_10(const char *text, void *value)
{
	return set_int_range(text, value, 0, 10);
}
char *set_int_1_to_10(const char *text, void *value)
{
	return set_int_range(text, value, 1, 10);
}

// A count that cannot be negative: "-1" shares would stop after the first.
char *set_int_not_negative(const char *text, void *value)
{
	unsigned parsed;
	if (char *err = opt_set_uintval(text, &parsed))
		return err;
	*static_cast<int *>(value) = (int)parsed;
	return nullptr;
}

// The strategy changes even when the minutes are refused.
char *set_rotate(const char *text, void *value)
{
	pool_strategy = STRATEGY_ROTATE;
	return set_int_range(text, value, 0, 9999);
}

static char *set_strategy(void *strategy, int which)
{
	*static_cast<int *>(strategy) = which;
	return nullptr;
}

char *set_balance(void *strategy)
{
	return set_strategy(strategy, STRATEGY_BALANCE);
}
char *set_loadbalance(void *strategy)
{
	return set_strategy(strategy, STRATEGY_LOAD_BALANCE);
}
char *set_rr(void *strategy)
{
	return set_strategy(strategy, STRATEGY_ROUND_ROBIN);
}

char *enable_debug(void *flag)
{
	*static_cast<bool *>(flag) = true;
	store_shared(opt_log_output, true);
	return nullptr;
}

char *set_null(const char *, void *)
{
	return nullptr;
}

char *set_api_allow(const char *text, void *)
{
	return set_saved_text(text, &opt_api_allow);
}
char *set_api_description(const char *text, void *)
{
	return set_saved_text(text, &opt_api_description);
}
char *set_api_groups(const char *text, void *)
{
	return set_saved_text(text, &opt_api_groups);
}
char *set_default_config(const char *text, void *)
{
	return opt_set_charp(text, &default_config);
}

// One piece of the device list, "N" or "N-M", read up to the next ",".
// A piece must begin with a number.
static char *select_devices(const char *piece)
{
	char *end;
	long first = strtol(piece, &end, 10);
	if (end == piece)
		return option_problem("Invalid value passed to set devices");
	long last = first;
	if (*end == '-') {
		char *second_end;
		long second = strtol(end + 1, &second_end, 10);
		if (second_end != end + 1)
			last = second;
	}
	if (first < 0 || first >= MAX_DEVICES || last < 0 || last >= MAX_DEVICES || last < first)
		return option_problem("Invalid value passed to set devices");
	for (long i = first; i <= last; i++)
		devices_enabled[i] = true;
	opt_devs_enabled += (int)(last - first + 1);
	return nullptr;
}

char *set_devices(const char *text, void *)
{
	if (!*text)
		return option_problem("Invalid device parameters");
	if (*text == '?') {
		opt_display_devs = true;
		return nullptr;
	}
	bool any = false;
	for (const char *piece = text; *piece;) {
		size_t len = strcspn(piece, ",");
		if (len) {
			if (char *err = select_devices(piece))
				return err;
			any = true;
		}
		piece += len;
		if (*piece == ',')
			piece++;
	}
	return any ? nullptr : option_problem("Invalid parameters for set devices");
}

// "HH:MM"; a refused time leaves the schedule as it was.
char *set_schedtime(const char *text, void *when)
{
	int hour, minute;
	if (sscanf(text, "%d:%d", &hour, &minute) != 2)
		return option_problem("Invalid time set, should be HH:MM");
	if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
		return option_problem("Invalid time set.");
	schedtime *sched = static_cast<schedtime *>(when);
	sched->tm.tm_hour = hour;
	sched->tm.tm_min = minute;
	sched->enable = true;
	return nullptr;
}

static bool is_decimal(const char *text)
{
	return *text && strspn(text, "0123456789") == strlen(text);
}

static FILE *open_sharelog(const char *text)
{
	if (is_decimal(text)) {
		unsigned long fd = strtoul(text, nullptr, 10);
		FILE *stream = fd <= INT_MAX ? fdopen((int)fd, "a") : nullptr;
		if (!stream)
			applog(LOG_LEVEL_ERROR, "Failed to open fd %u for share log", (unsigned)fd);
		return stream;
	}
	if (!strcmp(text, "-"))
		return stdout;
	FILE *stream = fopen(text, "a");
	if (!stream)
		applog(LOG_LEVEL_ERROR, "Failed to open %s for share log", text);
	return stream;
}

// Closing the replaced stream must not take a descriptor that is still in
// use: standard output, a standard descriptor handed in by number ("1"),
// or the descriptor the new stream writes to.
static void drop_sharelog(FILE *old, FILE *stream)
{
	if (!old || old == stdout)
		return;
	int fd = fileno(old);
	if (fd <= STDERR_FILENO || (stream && fd == fileno(stream)))
		fflush(old);
	else
		fclose(old);
}

// A new share log replaces the old one.
char *set_sharelog(const char *text, void *)
{
	if (!*text)
		return option_problem("Invalid value passed to set sharelog");
	FILE *stream = open_sharelog(text);
	mutex_lock(&sharelog_lock);
	FILE *old = sharelog_file;
	sharelog_file = stream;
	mutex_unlock(&sharelog_lock);
	drop_sharelog(old, stream);
	return nullptr;
}
