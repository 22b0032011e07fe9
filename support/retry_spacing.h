// Spacing of reconnections to a peer whose connections keep dropping. A
// connection that drops before it has held for a while is a failure; the
// first failure is retried at once (a single drop costs nothing), each
// further one in a row waits twice as long as the last, up to a cap, and a
// peer that failed several times in a row counts as down until one of its
// connections holds again.
#pragma once

enum {
	RETRY_HOLD_MS = 30000,      // a connection up this long has held
	RETRY_FIRST_WAIT_MS = 1000, // the wait after the second failure in a row
	RETRY_MAX_WAIT_MS = 30000,
	RETRY_DOWN_AFTER = 3, // failures in a row that make the peer down
};

// Plain data that starts zeroed; times are milliseconds of a monotonic
// clock. One owner (the thread that keeps the connection), no lock.
struct retry_spacing {
	int failures;    // in a row, of connections that did not hold
	long long up_ms; // when the connection last came up
	bool came_up;    // up_ms is set
};

// A connection came up at now_ms.
void retry_came_up(struct retry_spacing *spacing, long long now_ms);
// The connection dropped at now_ms: counts the failure (a connection that
// held first clears the earlier ones) and answers the wait before the next
// attempt, in milliseconds.
long long retry_dropped(struct retry_spacing *spacing, long long now_ms);
// At now_ms the connection is still up: true once, when it has just held
// after failures (they are forgiven).
bool retry_held(struct retry_spacing *spacing, long long now_ms);
// Milliseconds until the connection up now holds; 0 when it has held or is
// not up.
long long retry_hold_left(const struct retry_spacing *spacing, long long now_ms);
// Failed often enough in a row to count as down.
bool retry_down(const struct retry_spacing *spacing);
