// The scheduler's three sources of getwork-style work: the built-in benchmark
// block, clones rolled from staged work, and one getwork fetch over HTTP.
#include "engine/work/scheduler.h"

#include <jansson.h>
#include <string.h>

#include "engine/run/globals.h"
#include "pool/pool.h"
#include "engine/work/staging.h"
#include "pool/strategies.h"
#include "pool/submit.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/shared.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// The benchmark block as header data (each 4-byte group in stored order),
// followed by the fixed padding, and its midstate.
static const char benchmark_data_hex[] =
	"00000001"
	"2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
	"928b4c77f5b2e6569627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
	"4e44f15f"
	"1a08e1e5"
	"00000000" WORK_PADDING_HEX;
static const char benchmark_midstate_hex[] =
	"867e3aaf3783afa0b5332c28eda9893e0ab64681c2714f345a74890e2b04b316";

void gen_benchmark_work(struct work *work)
{
	hex2bin(work->data, benchmark_data_hex, sizeof(work->data));
	hex2bin(work->midstate, benchmark_midstate_hex, sizeof(work->midstate));
	memset(work->target, 0xff, 28);
	memset(work->target + 28, 0, 4);
	work->mandatory = true;
	// Benchmark shares belong to the pseudo pool, never to a pool given
	// beside "--benchmark" that was never asked for work.
	work->pool = benchmark_pool ? benchmark_pool : pools[0];
	qxtime(&work->getwork_tv);
	copy_time(&work->getwork_reply_tv, &work->getwork_tv);
	work->origin_mode = 'B';
	calc_diff(work, 0);
}

static bool clone_candidate(struct work *work, const struct timeval *now)
{
	if (work->stratum || !work->pool || work->roll_time <= 0 || work->clone ||
	    work->rolls >= 7000)
		return false;
	if (stale_work(work, false))
		return false;
	if (work->pool != current_pool() && pool_strategy != STRATEGY_LOAD_BALANCE &&
	    pool_strategy != STRATEGY_BALANCE)
		return false;
	int scantime = load_shared(opt_scantime);
	int expiry = work->roll_time > scantime ? work->roll_time : scantime;
	return now->tv_sec - work->staged_tv.tv_sec <= (2 * expiry) / 3;
}

bool clone_available(void)
{
	struct work *work, *tmp, *clone = NULL;
	struct timeval now;

	qxtime(&now);
	mutex_lock(stgd_lock);
	if (staged_rollable) {
		HASH_ITER(hh, staged_work, work, tmp)
		{
			if (clone_candidate(work, &now)) {
				roll_work(work);
				clone = make_clone(work);
				roll_work(work);
				break;
			}
		}
	}
	mutex_unlock(stgd_lock);

	if (!clone)
		return false;
	applog(LOG_LEVEL_DEBUG, "Pushing cloned available work to stage thread");
	stage_work(clone);
	applog(LOG_LEVEL_DEBUG, "Cloned getwork work");
	return true;
}

// A pool's statistics change under stats_lock (the API copies them under
// it); the wait average is also read by staging without the lock, so it is
// a shared field besides.
static void record_getwork_wait(struct pool *pool, const struct work *work)
{
	struct pool_stats *stats = &pool->stats;
	struct timeval reply = work->getwork_reply_tv, wait = work->getwork_tv;

	subtime(&reply, &wait);
	double secs = wait.tv_sec + wait.tv_usec / 1000000.0;
	mutex_guard hold(&stats_lock);
	addtime(&wait, &stats->total_wait);
	store_shared(stats->wait_avg, (stats->wait_avg + secs * 0.63) / 1.63);
	if (time_more(&wait, &stats->max_wait))
		copy_time(&stats->max_wait, &wait);
	if (time_less(&wait, &stats->min_wait))
		copy_time(&stats->min_wait, &wait);
	stats->calls++;
}

static bool fetch_getwork(struct work *work, struct pool *pool, struct curl_entry *ce)
{
	applog(LOG_LEVEL_DEBUG, "DBG: sending %s get RPC call: %s", text_or_empty(pool->rpc_url),
	       text_or_empty(pool->rpc_req));
	qxtime(&work->getwork_tv);
	json_t *val = json_rpc_call(ce->curl, pool->rpc_url, pool->rpc_userpass, pool->rpc_req,
				    false, false, &work->roll_time, pool, false);
	pool->stats.attempts++;

	bool ok = false;
	if (val) {
		ok = work_decode(pool, work, val);
		if (!ok)
			applog(LOG_LEVEL_DEBUG, "Failed to decode work in get_upstream_work");
	} else {
		applog(LOG_LEVEL_DEBUG, "Failed json_rpc_call in get_upstream_work");
	}

	qxtime(&work->getwork_reply_tv);
	record_getwork_wait(pool, work);
	work->pool = pool;
	work->longpoll = false;
	work->origin_mode = 'P';
	calc_diff(work, 0);
	mutex_lock(&stats_lock);
	total_getworks++;
	pool->getworks++;
	mutex_unlock(&stats_lock);
	if (val)
		json_decref(val);
	return ok;
}

bool get_upstream_work(struct work *work, struct pool **poolp, int ts, int max_staged)
{
	struct pool *pool = *poolp;

	work->pool = pool;
	struct curl_entry *ce = pop_curl_entry(pool);
	if (!fetch_getwork(work, pool, ce)) {
		applog(LOG_LEVEL_DEBUG, "Pool %d json_rpc_call failed on get work, retrying in 5s",
		       load_shared(pool->pool_no));
		if (++pool->seq_getfails > mining_threads + load_shared(opt_queue))
			pool_died(pool);
		nmsleep(5000);
		push_curl_entry(ce, pool);
		*poolp = select_pool(!opt_fail_only);
		return false;
	}

	// Only failures in a row tell that the pool is dead.
	pool->seq_getfails = 0;
	if (ts >= max_staged)
		pool_tclear(pool, &pool->lagging);
	if (pool_tclear(pool, &pool->idle))
		pool_resus(pool);
	applog(LOG_LEVEL_DEBUG, "Generated getwork work");
	stage_work(work);
	push_curl_entry(ce, pool);
	return true;
}
