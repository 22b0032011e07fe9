// Getwork fetches on threads of their own, so that the scheduler never waits
// on a pool that answers slowly or not at all while another pool could hand
// out work. A pool has at most one fetch under way; after a failed fetch it
// is not asked again for 5 seconds, and the scheduler takes work from
// another pool meanwhile.
#pragma once

struct pool;
struct work;

// The pool may be asked for getwork now: no fetch of it is under way and its
// pause after a failure is over. Read without a lock (a hint: the claim
// decides).
bool getwork_ready(const struct pool *pool);

// Takes the pool's fetch for the caller; false when it is not ready.
bool claim_getwork(struct pool *pool);

// Claims the pool's fetch and runs it on a thread of its own, which stages
// the work or frees it; false (work still the caller's) when the pool is not
// ready. ts and max_staged are the counts of the scheduler's pass.
bool start_getwork(struct work *work, struct pool *pool, int ts, int max_staged);

// The claimed fetch, on the caller's thread: stages the work, or frees it
// and counts the failure (the pool dies after more failures in a row than
// mining threads plus the queue) and starts the pool's pause; then gives the
// claim back.
void run_getwork(struct work *work, struct pool *pool, int ts, int max_staged);

// Waits until a fetch ends or an item leaves the staged table (gws_cond),
// and no longer than the pool's pause or, while it fetches, 5 seconds.
void wait_getwork(const struct pool *pool);
