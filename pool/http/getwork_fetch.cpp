// Getwork fetches: one request for one work item on one of the pool's HTTP
// handles, on a thread of its own. The scheduler claims a pool's fetch and
// counts it with the staged items until the thread gives the claim back,
// staging the work or, after a failure, pausing the pool for 5 seconds.
#include "pool/http/getwork_fetch.h"

#include <jansson.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "platform/platform.h"
#include "engine/pools/pool.h"
#include "engine/pools/strategies.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"
#include "support/util.h"

static const int64_t GETWORK_RETRY_MS = 5000;

bool getwork_ready(const struct pool *pool)
{
	return !load_shared(pool->getwork_fetching) &&
	       plat_monotonic_ms() >= load_shared(pool->getwork_after_ms);
}

bool claim_getwork(struct pool *pool)
{
	mutex_guard hold(stgd_lock);
	if (!getwork_ready(pool))
		return false;
	store_shared(pool->getwork_fetching, true);
	staged_coming++;
	return true;
}

static void release_getwork(struct pool *pool, bool failed)
{
	mutex_guard hold(stgd_lock);
	if (failed)
		store_shared(pool->getwork_after_ms, plat_monotonic_ms() + GETWORK_RETRY_MS);
	store_shared(pool->getwork_fetching, false);
	staged_coming--;
	// One item fewer on its way: the scheduler may have room again, or
	// the pool it waits for.
	pthread_cond_signal(&gws_cond);
}

// The request counted and its wait entered in the pool's statistics, under
// stats_lock (the API copies them under it); the wait average is also read
// by staging without the lock, so it is a shared field besides.
static void record_getwork_wait(struct pool *pool, const struct work *work)
{
	struct pool_stats *stats = &pool->stats;
	struct timeval reply = work->getwork_reply_tv, wait = work->getwork_tv;

	subtime(&reply, &wait);
	double secs = wait.tv_sec + wait.tv_usec / 1000000.0;
	mutex_guard hold(&stats_lock);
	stats->attempts++;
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

void run_getwork(struct work *work, struct pool *pool, int ts, int max_staged)
{
	work->pool = pool;
	struct curl_entry *ce = pop_curl_entry(pool);
	bool ok = fetch_getwork(work, pool, ce);
	push_curl_entry(ce, pool);
	if (!ok) {
		applog(LOG_LEVEL_DEBUG, "Pool %d json_rpc_call failed on get work, retrying in 5s",
		       load_shared(pool->pool_no));
		if (++pool->seq_getfails > mining_threads + load_shared(opt_queue))
			pool_died(pool);
		free_work(work);
		release_getwork(pool, true);
		return;
	}

	// Only failures in a row tell that the pool is dead.
	pool->seq_getfails = 0;
	if (ts >= max_staged)
		pool_tclear(pool, &pool->lagging);
	if (pool_tclear(pool, &pool->idle))
		pool_resus(pool);
	applog(LOG_LEVEL_DEBUG, "Generated getwork work");
	stage_work(work);
	release_getwork(pool, false);
}

struct getwork_fetch {
	struct work *work;
	struct pool *pool;
	int ts;
	int max_staged;
};

static void *getwork_thread(void *userdata)
{
	struct getwork_fetch *fetch = static_cast<struct getwork_fetch *>(userdata);

	pool_thread_begin(fetch->pool, "getwork");
	run_getwork(fetch->work, fetch->pool, fetch->ts, fetch->max_staged);
	free(fetch);
	return nullptr;
}

bool start_getwork(struct work *work, struct pool *pool, int ts, int max_staged)
{
	if (!claim_getwork(pool))
		return false;
	struct getwork_fetch *fetch =
		static_cast<struct getwork_fetch *>(malloc(sizeof(struct getwork_fetch)));
	if (!fetch)
		quit(1, "Failed to malloc getwork fetch");
	*fetch = {work, pool, ts, max_staged};
	pthread_t thread;
	if (pthread_create(&thread, nullptr, getwork_thread, fetch)) {
		// No thread to spare: the scheduler fetches itself.
		free(fetch);
		run_getwork(work, pool, ts, max_staged);
	}
	return true;
}

void wait_getwork(const struct pool *pool)
{
	mutex_guard hold(stgd_lock);
	int64_t left = GETWORK_RETRY_MS;
	if (!load_shared(pool->getwork_fetching)) {
		left = load_shared(pool->getwork_after_ms) - plat_monotonic_ms();
		if (left <= 0)
			return;
		if (left > GETWORK_RETRY_MS)
			left = GETWORK_RETRY_MS;
	}
	struct timespec until;
	plat_deadline_ms(&until, (unsigned int)left);
	pthread_cond_timedwait(&gws_cond, stgd_lock, &until);
}
