// The pool watcher ("watchpool", control slot 3): every 30 seconds it
// tidies each pool's HTTP handles, re-bases pool utility and the Balance
// counters every 21 passes, waits for pool tests under way, re-tests pools
// that have been idle for more than 30 seconds, and turns the Rotate
// strategy.
#include "pool/poolwatch.h"

#include <pthread.h>

#include "engine/run/globals.h"
#include "engine/pools/rotation.h"
#include "pool/http/curl_ring.h"
#include "engine/pools/pool.h"
#include "engine/pools/strategies.h"
#include "support/locks.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

namespace
{

enum {
	watch_interval_ms = 30000,
	retest_idle_secs = 30,
	utility_pass = 20, // the pass counter runs 1 .. 20, 0, 1 ...
};

// Decaying difficulty-one rate; it becomes the Balance counter, so pools
// that did more work lately are chosen less.
void rebase_utility(struct pool *pool)
{
	mutex_lock(&stats_lock);
	int delta = pool->diff1 - pool->last_diff1;
	pool->last_diff1 = pool->diff1;
	pool->utility = (pool->utility + delta * 0.63) / 1.63;
	pool->balance_shares = (int)pool->utility;
	mutex_unlock(&stats_lock);
}

void retest_idle(struct pool *pool, const struct timeval *now)
{
	if (!load_shared(pool->idle) ||
	    now->tv_sec - load_shared_seconds(pool->idle_tv) <= retest_idle_secs)
		return;
	store_shared_time(pool->idle_tv, *now);
	if (pool_active(pool, true) && pool_tclear(pool, &pool->idle))
		pool_resus(pool);
}

void watch_pool(struct pool *pool, int pass, const struct timeval *now)
{
	if (!opt_benchmark)
		reap_curl(pool);
	if (pass == utility_pass)
		rebase_utility(pool);
	if (load_shared(pool->enabled) == POOL_DISABLED)
		return;
	// A re-test waits for a test under way, so the two do not overlap.
	wait_pool_tested(pool);
	retest_idle(pool, now);
}

// The first period starts with the watcher's first pass, however the
// control threads were ordered at start-up. Passes come 30 s apart and a
// period is a whole number of minutes, so the time is compared to the
// microsecond: the pass that ends a period turns the pools, not the next.
void rotate_when_due(const struct timeval *now)
{
	if (!rotate_tv.tv_sec && !rotate_tv.tv_usec) {
		rotate_tv = *now;
		return;
	}
	if (pool_strategy != STRATEGY_ROTATE || tdiff(now, &rotate_tv) <= opt_rotate_period * 60.0)
		return;
	rotate_tv = *now;
	switch_pools(nullptr);
}

} // namespace

void watchpool_pass(int pass, const struct timeval *now)
{
	// A pool removed meanwhile keeps its record, so a slot read here stays
	// valid for the whole walk.
	int count = pool_count();
	struct pool **slots = pool_slots();
	for (int i = 0; i < count; i++)
		watch_pool(pool_slot(slots, i), pass, now);

	rotate_when_due(now);
}

void *watchpool_thread(void *userdata)
{
	(void)userdata;
	RenameThread("watchpool");

	for (int pass = 1;; pass = pass == utility_pass ? 0 : pass + 1) {
		struct timeval now;
		qxtime(&now);
		// Cancellation waits for the sleep, so the stop sequence never
		// cancels a pass that holds a lock or joins a test.
		int oldstate;
		pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldstate);
		watchpool_pass(pass, &now);
		pthread_setcancelstate(oldstate, nullptr);
		pthread_testcancel();
		nmsleep(watch_interval_ms);
		pthread_testcancel();
	}
	return nullptr;
}
