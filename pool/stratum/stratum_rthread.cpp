// The stratum receive thread of one pool, and the tests of whether a pool
// needs its connection.
#include <jansson.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/mining/shares.h"
#include "engine/run/globals.h"
#include "engine/stats/format.h"
#include "engine/work/blocks.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "engine/pools/pool.h"
#include "engine/pools/strategies.h"
#include "pool/stratum/stratum_answers.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_threads.h"
#include "pool/stratum/stratum_transport.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/repeat_gate.h"
#include "support/retry_spacing.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

struct stratum_share *stratum_shares;

// How long a connection may stay silent.
static const int stratum_data_wait_ms = 90000;

void stratum_resumed(struct pool *pool)
{
	// A pool held down for its drops comes back only once a connection
	// holds, not with the job every short-lived connection brings.
	if (!load_shared(pool->stratum_notify) || load_shared(pool->cnx_down))
		return;
	if (pool_tclear(pool, &pool->idle)) {
		applog(LOG_LEVEL_INFO, "Stratum connection to pool %d resumed",
		       load_shared(pool->pool_no));
		pool_resus(pool);
	}
}

static bool balancing(void)
{
	return pool_strategy == STRATEGY_LOAD_BALANCE || pool_strategy == STRATEGY_BALANCE;
}

bool cnx_needed(struct pool *pool)
{
	if (load_shared(pool->enabled) != POOL_ENABLED)
		return false;
	if (balancing())
		return true;
	if (load_shared(pool->has_stratum) && load_shared(pool->idle))
		return true;
	struct pool *cp = current_pool();
	if (pool == cp)
		return true;
	if (!load_shared(cp->has_stratum) && !load_shared(cp->has_gbt) &&
	    (!opt_fail_only || !load_shared(cp->lp_path)))
		return true;
	mutex_lock(&sshare_lock);
	int pending = pool->pending_shares;
	mutex_unlock(&sshare_lock);
	if (pending)
		return true;
	if (pool_strategy == STRATEGY_FAILOVER &&
	    load_shared(pool->priority) < load_shared(cp->priority))
		return true;
	if (load_shared(cp->idle) || load_shared(cp->enabled) != POOL_ENABLED)
		return true;
	return load_shared(cp->has_stratum) && !load_shared(cp->stratum_active);
}

void wait_lpcurrent(struct pool *pool)
{
	if (cnx_needed(pool))
		return;
	mutex_lock(&lp_lock);
	while (!load_shared(pool->removed) && (load_shared(pool->enabled) == POOL_DISABLED ||
					       (pool != current_pool() && !balancing())))
		pthread_cond_wait(&lp_cond, &lp_lock);
	mutex_unlock(&lp_lock);
}

void count_lost_shares(struct pool *pool, int count, double diff)
{
	applog(LOG_LEVEL_WARNING, "Lost %d shares due to stratum disconnect on pool %d", count,
	       load_shared(pool->pool_no));
	mutex_lock(&stats_lock);
	pool->stale_shares += count;
	total_stale += count;
	pool->diff_stale += diff;
	total_diff_stale += diff;
	mutex_unlock(&stats_lock);
}

void clear_stratum_shares(struct pool *pool)
{
	struct stratum_share *sshare, *tmp;
	double diff_cleared = 0;
	int cleared = 0;

	mutex_lock(&sshare_lock);
	HASH_ITER(hh, stratum_shares, sshare, tmp)
	{
		if (sshare->work->pool != pool)
			continue;
		HASH_DEL(stratum_shares, sshare);
		diff_cleared += sshare->work->work_diff;
		free_work(sshare->work);
		free(sshare);
		pool->pending_shares--;
		cleared++;
	}
	mutex_unlock(&sshare_lock);

	if (cleared)
		count_lost_shares(pool, cleared, diff_cleared);
}

bool stratum_share_answer(struct pool *pool, int id, void *val, void *res, void *err)
{
	struct stratum_share *sshare = NULL;
	mutex_lock(&sshare_lock);
	HASH_FIND_INT(stratum_shares, &id, sshare);
	// Ids are counted across pools; another pool's share is not ours to take.
	if (sshare && sshare->work->pool != pool)
		sshare = NULL;
	if (sshare) {
		HASH_DEL(stratum_shares, sshare);
		pool->pending_shares--;
	}
	mutex_unlock(&sshare_lock);
	if (!sshare)
		return false;

	std::string text = share_text(sshare->work);
	share_result((json_t *)val, (json_t *)res, (json_t *)err, sshare->work, text.c_str(), false,
		     "");
	free_work(sshare->work);
	free(sshare);
	return true;
}

// Every share id leaves the table exactly once, counted as it goes (by its
// answer, or as stale when it is given up), so an answer for an id that is
// not there (a second answer, or one for a share given up) is only logged:
// counting it would count a share twice.
static void untracked_answer(struct pool *pool, json_t *res)
{
	applog(LOG_LEVEL_NOTICE, "%s untracked stratum share from pool %d",
	       json_is_true(res) ? "Accepted" : "Rejected", load_shared(pool->pool_no));
}

static void handle_line(struct pool *pool, char *s)
{
	stratum_resumed(pool);
	if (parse_method(pool, s))
		return;

	json_error_t jerr;
	json_t *val = json_loads(s, 0, &jerr);
	std::string shown = printable_text(s);
	if (!val) {
		applog(LOG_LEVEL_INFO, "JSON decode failed(%d): %s", jerr.line, jerr.text);
		applog(LOG_LEVEL_INFO, "Unknown stratum msg: %s", shown.c_str());
		return;
	}
	json_t *res = json_object_get(val, "result");
	json_t *err = json_object_get(val, "error");
	json_t *id_val = json_object_get(val, "id");
	int id = 0;
	if (!id_val || json_is_null(id_val)) {
		applog(LOG_LEVEL_INFO, "JSON-RPC non method decode failed: %s",
		       stratum_error_text(err).c_str());
		applog(LOG_LEVEL_INFO, "Unknown stratum msg: %s", shown.c_str());
	} else if (!answer_id(id_val, &id) || !stratum_share_answer(pool, id, val, res, err)) {
		untracked_answer(pool, res);
		applog(LOG_LEVEL_INFO, "Unknown stratum msg: %s", shown.c_str());
	}
	json_decref(val);
}

static void check_clean_job(struct pool *pool)
{
	if (!pool->job.clean)
		return;
	pool->job.clean = false;

	struct work *work = make_work();
	if (gen_stratum_work(pool, work)) {
		if (work->mandatory || test_work_current(work)) {
			if (pool == current_pool()) {
				restart_threads();
				applog(LOG_LEVEL_NOTICE,
				       "Stratum from pool %d requested work restart",
				       load_shared(pool->pool_no));
			}
		} else {
			applog(LOG_LEVEL_NOTICE, "Stratum from pool %d detected new block",
			       load_shared(pool->pool_no));
		}
	}
	free_work(work);
}

// Retries every 30 seconds until a session is up; false when the pool was
// removed meanwhile.
static bool reconnect_until_up(struct pool *pool)
{
	pool_died(pool);
	while (!restart_stratum(pool)) {
		if (load_shared(pool->removed))
			return false;
		nmsleep(30000);
		if (load_shared(pool->removed))
			return false;
	}
	return true;
}

static void connection_up(struct pool *pool)
{
	retry_came_up(&pool->cnx_spacing, plat_monotonic_ms());
}

// A connection of a pool held down has lasted: the pool may come back
// (stratum_resumed). True when it was lifted now.
static bool check_connection_held(struct pool *pool)
{
	if (!retry_held(&pool->cnx_spacing, plat_monotonic_ms()) || !load_shared(pool->cnx_down))
		return false;
	store_shared(pool->cnx_down, false);
	applog(LOG_LEVEL_NOTICE, "Pool %d keeps its stratum connection again",
	       load_shared(pool->pool_no));
	return true;
}

// The wait for data: 90 s, or for a pool held down only until its
// connection has held, so that a quiet pool that recovered is not kept
// waiting for its next line.
static int data_wait_ms(struct pool *pool)
{
	long long left = load_shared(pool->cnx_down)
				 ? retry_hold_left(&pool->cnx_spacing, plat_monotonic_ms())
				 : 0;
	return left && left < stratum_data_wait_ms ? (int)left + 1 : stratum_data_wait_ms;
}

// A drop of a connection that did not hold counts against the pool: the
// next attempt waits the longer the more such drops came in a row, and a
// pool that cannot keep a connection is dead to the strategies meanwhile.
// Answers the wait.
static long long count_drop(struct pool *pool)
{
	long long wait_ms = retry_dropped(&pool->cnx_spacing, plat_monotonic_ms());
	int repeated;
	if (pool->drop_gate.due(plat_monotonic_ms() / 1000.0, &repeated))
		applog(LOG_LEVEL_NOTICE, "Stratum connection to pool %d interrupted%s",
		       load_shared(pool->pool_no), repeat_suffix(repeated).c_str());
	if (retry_down(&pool->cnx_spacing) && !load_shared(pool->cnx_down)) {
		store_shared(pool->cnx_down, true);
		applog(LOG_LEVEL_NOTICE,
		       "Pool %d dropped its stratum connection %d times in a row, passed over until a connection holds",
		       load_shared(pool->pool_no), pool->cnx_spacing.failures);
	}
	return wait_ms;
}

static bool interrupted(struct pool *pool)
{
	if (load_shared(pool->removed))
		return false;
	long long wait_ms = count_drop(pool);
	mutex_lock(&stats_lock);
	pool->get_failures++;
	total_go++;
	mutex_unlock(&stats_lock);

	// An answer comes on the connection its submit went out on; a resumed
	// session keeps the work valid, not the answers of the old connection,
	// so shares still awaiting one are given up and counted now.
	clear_stratum_shares(pool);
	clear_pool_work(pool);
	if (pool == current_pool())
		restart_threads();
	if (load_shared(pool->cnx_down))
		pool_died(pool);

	if (wait_ms) {
		applog(LOG_LEVEL_DEBUG, "Reconnecting to pool %d in %lld ms",
		       load_shared(pool->pool_no), wait_ms);
		// A removal ends the wait at once.
		if (pool_nap(pool, (unsigned int)wait_ms))
			return false;
	}
	if (restart_stratum(pool)) {
		connection_up(pool);
		return true;
	}
	if (!reconnect_until_up(pool))
		return false;
	connection_up(pool);
	stratum_resumed(pool);
	return true;
}

void *stratum_rthread(void *userdata)
{
	struct pool *pool = static_cast<struct pool *>(userdata);
	pool_thread_guard guard(pool);
	pool_thread_begin(pool, "StratumR");
	// The pool test brought the first connection up.
	connection_up(pool);

	while (!load_shared(pool->removed)) {
		if (!sock_full(pool) && !cnx_needed(pool)) {
			suspend_stratum(pool);
			clear_stratum_shares(pool);
			clear_pool_work(pool);
			wait_lpcurrent(pool);
			// A removed pool is not connected to again.
			if (load_shared(pool->removed))
				break;
			if (!restart_stratum(pool) && !reconnect_until_up(pool))
				break;
			connection_up(pool);
		}
		char *s = NULL;
		if (!sock_full(pool)) {
			int wait_ms = data_wait_ms(pool);
			int ready = plat_wait_readable(pool->sock, wait_ms);
			if (ready == 0 && wait_ms < stratum_data_wait_ms) {
				if (check_connection_held(pool))
					stratum_resumed(pool);
				continue;
			}
			if (ready != 1) {
				applog(LOG_LEVEL_DEBUG,
				       "Stratum select failed on pool %d with value %d",
				       load_shared(pool->pool_no), ready);
				if (!interrupted(pool))
					break;
				continue;
			}
		}
		s = recv_line(pool);
		if (!s) {
			if (!interrupted(pool))
				break;
			continue;
		}
		check_connection_held(pool);
		handle_line(pool, s);
		free(s);
		check_clean_job(pool);
	}
	// The pool was removed: this thread owns the socket's close. The
	// answers still awaited die with it; closed first, the connection
	// takes no share the send thread has yet to record.
	suspend_stratum(pool);
	clear_stratum_shares(pool);
	return NULL;
}
