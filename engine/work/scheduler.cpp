// Work scheduler: the main thread's loop once start-up is done. Each pass
// keeps the staged-work table at its wanted depth by producing one item from
// the pool the strategy selects, from a rollable staged item, or, in benchmark
// mode, from the built-in benchmark block.
#include "engine/work/scheduler.h"

#include <pthread.h>
#include <string.h>

#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/pools/strategies.h"
#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// A pool whose items are fetched one by one and cannot be rolled needs one
// item per mining thread on top of the queue depth, or the threads run dry
// while each fetch is under way.
int staged_wanted(const struct pool *cp, int ts, bool *lagging)
{
	int max_staged = load_shared(opt_queue);

	*lagging = false;
	if (pool_protocol(cp)->fetched) {
		if (!staged_rollable)
			max_staged += mining_threads;
		// Benchmark work asks no server, so no pool can lag behind.
		if (!ts && !opt_fail_only && !opt_benchmark)
			*lagging = true;
	}
	return max_staged;
}

void note_lagging(struct pool *cp)
{
	if (pool_tset(cp, &cp->lagging))
		return;
	applog(LOG_LEVEL_WARNING, "Pool %d not providing work fast enough",
	       load_shared(cp->pool_no));
	mutex_lock(&stats_lock);
	cp->get_failures++;
	total_go++;
	mutex_unlock(&stats_lock);
}

static bool staged_run_dry(void)
{
	mutex_guard hold(stgd_lock);
	return HASH_COUNT(staged_work) == 0;
}

// The pool to try after one that could not give an item. A pool whose
// request for an item is under way is waited for while work is staged, so
// that Failover keeps to its pool; once the table runs dry the pool is
// lagging and the strategy may turn to another. Otherwise another pool of
// the strategy's that can give an item is taken at once (hops counts
// these, so that pools that all fail at once are not asked in a loop), or
// else the wait is for the strategy's choice, 5 seconds at most (a fetch
// or a pause after a failed one, a connection or job, a pool's return).
static struct pool *retry_pool(struct pool *pool, int *hops)
{
	const struct pool_protocol *protocol = pool_protocol(pool);
	if (protocol->busy(pool)) {
		if (opt_fail_only || !staged_run_dry()) {
			protocol->wait(pool);
			return pool;
		}
		note_lagging(pool);
	}
	struct pool *alt = select_pool(true);
	const struct pool_protocol *alt_protocol = pool_protocol(alt);
	if (alt != pool && alt_protocol->ready(alt) && (*hops)++ < pool_count())
		return alt;
	*hops = 0;
	alt_protocol->wait(alt);
	return alt;
}

// Produces one item into work, which it stages, frees or hands to a fetch.
static void produce_work(struct work *work, struct pool *pool, int ts, int max_staged)
{
	int hops = 0;

	for (;;) {
		// Benchmark work needs no pool, so the kind of the pools given
		// beside "--benchmark" must not hold it up.
		if (opt_benchmark) {
			gen_benchmark_work(work);
			applog(LOG_LEVEL_DEBUG, "Generated benchmark work");
			stage_work(work);
			return;
		}
		if (pool_protocol(pool)->produce(work, pool, ts, max_staged))
			return;
		pool = retry_pool(pool, &hops);
	}
}

void scheduler_pass(void)
{
	struct pool *cp = current_pool();
	bool lagging;

	// Fetches under way bring their items later; they count as staged.
	mutex_lock(stgd_lock);
	int ts = HASH_COUNT(staged_work);
	int max_staged = staged_wanted(cp, ts, &lagging);
	if (ts + staged_coming > max_staged) {
		pthread_cond_wait(&gws_cond, stgd_lock);
		ts = HASH_COUNT(staged_work);
	}
	bool room = ts + staged_coming <= max_staged;
	mutex_unlock(stgd_lock);
	if (!room)
		return;

	struct work *work = make_work();
	if (lagging)
		note_lagging(cp);
	struct pool *pool = select_pool(lagging);
	produce_work(work, pool, ts, max_staged);
}

void work_scheduler(void)
{
	for (;;)
		scheduler_pass();
}
