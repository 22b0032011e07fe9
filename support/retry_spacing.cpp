// Reconnection spacing: failures in a row and the waits they earn.
#include "support/retry_spacing.h"

static bool held(const struct retry_spacing *spacing, long long now_ms)
{
	return spacing->came_up && now_ms - spacing->up_ms >= RETRY_HOLD_MS;
}

void retry_came_up(struct retry_spacing *spacing, long long now_ms)
{
	spacing->up_ms = now_ms;
	spacing->came_up = true;
}

long long retry_dropped(struct retry_spacing *spacing, long long now_ms)
{
	if (held(spacing, now_ms))
		spacing->failures = 0;
	spacing->came_up = false;
	int failures = ++spacing->failures;
	if (failures == 1)
		return 0;
	const long long most = RETRY_MAX_WAIT_MS;
	long long wait = RETRY_FIRST_WAIT_MS;
	for (int i = 2; i < failures && wait < most; i++)
		wait *= 2;
	return wait < most ? wait : most;
}

bool retry_held(struct retry_spacing *spacing, long long now_ms)
{
	if (!spacing->failures || !held(spacing, now_ms))
		return false;
	spacing->failures = 0;
	return true;
}

long long retry_hold_left(const struct retry_spacing *spacing, long long now_ms)
{
	if (!spacing->came_up || held(spacing, now_ms))
		return 0;
	return spacing->up_ms + RETRY_HOLD_MS - now_ms;
}

bool retry_down(const struct retry_spacing *spacing)
{
	return spacing->failures >= RETRY_DOWN_AFTER;
}
