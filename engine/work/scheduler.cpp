// Work scheduler: the main thread's loop once start-up is done. Each pass
// keeps the staged-work table at its wanted depth by producing one item from
// the pool the strategy selects, from a rollable staged item, or, in benchmark
// mode, from the built-in benchmark block.
#include "engine/work/scheduler.h"

#include <pthread.h>
#include <string.h>

#include "engine/run/globals.h"
#include "pool/pool.h"
#include "engine/work/staging.h"
#include "pool/strategies.h"
#include "pool/submit.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// A getwork pool that cannot roll needs one item per mining thread on top of
// the queue depth, or the threads run dry while each fetch is under way.
int staged_wanted(const struct pool *cp, int ts, bool *lagging)
{
	int max_staged = load_shared(opt_queue);

	*lagging = false;
	if (!load_shared(cp->has_stratum) && !load_shared(cp->has_gbt)) {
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

// Waits for a stratum pool's connection or an idle template pool, asking the
// strategy for another pool each time.
static struct pool *retry_pool(void)
{
	struct pool *alt = select_pool(true);
	nmsleep(5000);
	return alt;
}

// Produces one item into work, which it stages or frees.
static void produce_work(struct work *work, struct pool *pool, int ts, int max_staged)
{
	for (;;) {
		// Benchmark work needs no pool, so the kind of the pools given
		// beside "--benchmark" must not hold it up.
		if (opt_benchmark) {
			gen_benchmark_work(work);
			applog(LOG_LEVEL_DEBUG, "Generated benchmark work");
			stage_work(work);
			return;
		}
		if (load_shared(pool->has_stratum)) {
			if (!load_shared(pool->stratum_active) ||
			    !load_shared(pool->stratum_notify)) {
				pool = retry_pool();
				continue;
			}
			if (!gen_stratum_work(pool, work)) {
				pool = retry_pool();
				continue;
			}
			applog(LOG_LEVEL_DEBUG, "Generated stratum work");
			stage_work(work);
			return;
		}
		if (load_shared(pool->has_gbt)) {
			if (load_shared(pool->idle)) {
				pool = retry_pool();
				continue;
			}
			gen_gbt_work(pool, work);
			applog(LOG_LEVEL_DEBUG, "Generated GBT work");
			stage_work(work);
			return;
		}
		if (clone_available()) {
			free_work(work);
			return;
		}
		if (get_upstream_work(work, &pool, ts, max_staged))
			return;
	}
}

void scheduler_pass(void)
{
	struct pool *cp = current_pool();
	bool lagging;

	mutex_lock(stgd_lock);
	int ts = HASH_COUNT(staged_work);
	int max_staged = staged_wanted(cp, ts, &lagging);
	if (ts > max_staged) {
		pthread_cond_wait(&gws_cond, stgd_lock);
		ts = HASH_COUNT(staged_work);
	}
	mutex_unlock(stgd_lock);
	if (ts > max_staged)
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
