// The long-poll thread. A reply is decoded into work, tested for a block
// change (which restarts the miners) and staged with enough rolled copies
// to refill the staged table at once. A reply that comes back at once is
// not asked again at once: the next request waits until a second has passed.
#include "pool/http/longpoll.h"

#include <curl/curl.h>
#include <jansson.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "engine/run/globals.h"
#include "engine/work/blocks.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "pool/http/http_lib.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_threads.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

struct pool *select_longpoll_pool(void)
{
	int count = pool_count();
	struct pool **slots = pool_slots();
	for (int i = 0; i < count; i++) {
		struct pool *pool = pool_slot(slots, i);
		if (load_shared(pool->has_stratum) || load_shared(pool->lp_path))
			return pool;
	}
	return nullptr;
}

// A getwork pool can be polled once its long-poll URL is joined.
static bool can_poll(const struct pool *pool)
{
	return load_shared(pool->has_stratum) || load_shared(pool->has_gbt) ||
	       (load_shared(pool->lp_path) && load_shared(pool->lp_url));
}

// The pool itself is preferred when it can long-poll. Otherwise only the first candidate in the
// table is considered, and null means that it is missing or not ready yet.
static struct pool *polled_pool_of(struct pool *pool)
{
	if ((load_shared(pool->lp_path) && load_shared(pool->lp_url)) || load_shared(pool->has_gbt))
		return pool;
	struct pool *other = select_longpoll_pool();
	return other && can_poll(other) ? other : nullptr;
}

// Null when the pool is removed while it waits.
static struct pool *wait_for_polled_pool(struct pool *pool)
{
	struct pool *polled = polled_pool_of(pool);

	if (polled)
		return polled;
	applog(LOG_LEVEL_WARNING, "No suitable long-poll found for %s", pool->rpc_url);
	while (!(polled = polled_pool_of(pool))) {
		if (pool_nap(pool, 60000))
			return nullptr;
	}
	return polled;
}

static bool balancing(void)
{
	return pool_strategy == STRATEGY_LOAD_BALANCE || pool_strategy == STRATEGY_BALANCE;
}

// A getwork pool is sent the ordinary work request, and its long-poll URL makes the difference. A
// template pool is told the last longpollid, which is copied under template_lock because a new
// template may replace it.
static std::string longpoll_request(struct pool *polled)
{
	if (!load_shared(polled->has_gbt))
		return getwork_req;
	gated_rlock(&polled->template_lock);
	std::string id = polled->longpollid ? polled->longpollid : "";
	gated_runlock(&polled->template_lock);
	json_t *text = json_string(id.c_str());
	// The id comes from the pool, so it is encoded as JSON to keep a quote in it from ending the
	// string. JSON_ENCODE_ANY is needed because a bare string is neither an object nor an array.
	char *quoted = text ? json_dumps(text, JSON_ENCODE_ANY) : nullptr;
	std::string req = "{\"id\": 0, \"method\": \"getblocktemplate\", \"params\": "
			  "[{\"capabilities\": [\"coinbasetxn\", \"workid\", \"coinbase/append\"], "
			  "\"longpollid\": ";
	req += quoted ? quoted : "\"\"";
	req += "}]}\n";
	free(quoted);
	json_decref(text);
	return req;
}

// A roll_time of zero rules rolling out, and clones are never rolled from here. The limit on rolls
// bounds how many variants one work yields.
static bool rollable(const struct work *work)
{
	return !work->stratum && work->pool && work->roll_time && !work->clone &&
	       work->rolls < 7000;
}

static bool keep_rolling(struct work *work)
{
	struct timeval now;

	if (stale_work(work, false))
		return false;
	if (work->pool != current_pool() && !balancing())
		return false;
	qxtime(&now);
	int scantime = load_shared(opt_scantime);
	int expiry = scantime > work->roll_time ? scantime : work->roll_time;
	// Rolling stops after two thirds of the longer period. With a scan time of 60 and a roll time
	// of 120, work may be rolled until 80 seconds after staged_tv.
	return now.tv_sec - work->staged_tv.tv_sec <= (2 * expiry) / 3;
}

static void stage_last(struct work *work)
{
	applog(LOG_LEVEL_DEBUG, "Pushing converted work to stage thread");
	stage_work(work);
	applog(LOG_LEVEL_DEBUG, "Converted longpoll data to work");
}

// Stages the work and, while the staged table is short of items, clones
// rolled a second apart.
static void stage_with_clones(struct work *work)
{
	mutex_lock(stgd_lock);
	// The table count is cast to int so that a full table gives a negative need. Four threads and
	// a queue of 1 with two items staged give 3.
	int need = mining_threads + load_shared(opt_queue) - (int)HASH_COUNT(staged_work);
	mutex_unlock(stgd_lock);

	if (need <= 0 || !rollable(work)) {
		stage_last(work);
		return;
	}
	struct work *clone = make_clone(work);
	bool rolled = false;
	// With a need of 3, n runs from 2 to -1 and three clones are staged here; the work and the
	// last clone follow after the loop, five items in all.
	for (int n = need - 1;;) {
		if (!keep_rolling(work)) {
			if (!rolled) {
				// Nothing has been rolled yet, so the clone would only repeat the work. It is
				// freed and the work is staged alone.
				free_work(clone);
				stage_last(work);
				return;
			}
			break;
		}
		applog(LOG_LEVEL_DEBUG, "Pushing rolled converted work to stage thread");
		n--;
		stage_work(clone);
		// The work is rolled both before and after the next clone is taken, so the two records
		// left when the loop ends differ by a roll.
		roll_work(work);
		clone = make_clone(work);
		roll_work(work);
		rolled = true;
		if (n < 0 || !rollable(work))
			break;
	}
	stage_work(work);
	stage_last(clone);
}

// Uses up the work record on every path: it is either staged or freed. The reply remains the
// caller's.
static void convert_reply(struct pool *polled, json_t *val, int rolltime,
			  const struct timeval *sent, const struct timeval *replied)
{
	polled->submit_old =
		json_is_true(json_object_get(json_object_get(val, "result"), "submitold"));
	struct work *work = make_work();
	if (!work_decode(polled, work, val)) {
		applog(LOG_LEVEL_ERROR, "Could not convert longpoll data to work");
		free_work(work);
		return;
	}
	mutex_lock(&stats_lock);
	polled->getworks++;
	total_getworks++;
	mutex_unlock(&stats_lock);
	work->pool = polled;
	work->roll_time = rolltime;
	copy_time(&work->getwork_tv, sent);
	copy_time(&work->getwork_reply_tv, replied);
	calc_diff(work, 0);
	if (load_shared(polled->enabled) == POOL_REJECTING)
		work->mandatory = true;
	// For a template pool, work_decode has only stored the template in the pool; the record itself
	// is filled here.
	if (load_shared(polled->has_gbt))
		gen_gbt_work(polled, work);
	work->longpoll = true;
	work->origin_mode = 'L';
	// Tested before the fail-only check below, so a backup pool's reply can still reveal a new
	// block even though its work is then dropped.
	if (!work->mandatory)
		test_work_current(work);

	if (polled != current_pool() && opt_fail_only &&
	    load_shared(polled->enabled) != POOL_REJECTING) {
		free_work(work);
		return;
	}
	stage_with_clones(work);
}

static void announce(struct pool *pool, struct pool *polled)
{
	if (load_shared(polled->has_gbt))
		applog(LOG_LEVEL_WARNING, "GBT longpoll ID activated for %s", polled->rpc_url);
	else if (polled == pool)
		applog(LOG_LEVEL_WARNING, "Long-polling activated for %s",
		       load_shared(polled->lp_url));
	else
		applog(LOG_LEVEL_WARNING, "Long-polling activated for %s via %s", pool->rpc_url,
		       load_shared(polled->lp_url));
}

// One long-poll request and what follows it; false when the thread ends.
static bool poll_once(CURL *curl, struct pool *pool, struct pool **polledp)
{
	struct pool *polled = *polledp;
	struct timeval sent, replied;
	int rolltime = 0;

	wait_lpcurrent(pool);
	if (load_shared(pool->removed))
		return false;
	qxtime(&sent);
	std::string req = longpoll_request(polled);
	const char *url =
		load_shared(polled->has_gbt) ? polled->rpc_url : load_shared(polled->lp_url);
	json_t *val = nullptr;
	{
		http_use use;
		if (use.ok()) {
			curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
			val = json_rpc_call(curl, url, polled->rpc_userpass, req.c_str(), false,
					    true, &rolltime, polled, false);
		}
	}
	qxtime(&replied);
	if (val) {
		convert_reply(polled, val, rolltime, &sent, &replied);
		json_decref(val);
		double took = tdiff(&replied, &sent);
		if (took < 1.0)
			nmsleep((unsigned int)((1.0 - took) * 1000) + 1);
	} else if (replied.tv_sec - sent.tv_sec > 30) {
		return true;
	} else if (pool_nap(pool, 30000)) {
		return false;
	}

	if (polled != pool) {
		polled = wait_for_polled_pool(pool);
		if (!polled)
			return false;
		if (load_shared(polled->has_stratum)) {
			applog(LOG_LEVEL_WARNING, "Block change for %s detection via %s stratum",
			       pool->rpc_url, polled->rpc_url);
			return false;
		}
		*polledp = polled;
	}
	return !load_shared(polled->removed) && !load_shared(pool->removed);
}

void *longpoll_thread(void *userdata)
{
	struct pool *pool = static_cast<struct pool *>(userdata);
	pool_thread_guard guard(pool);
	pool_thread_begin(pool, "longpoll");
	end_requests_with(pool);

	CURL *curl = nullptr;
	{
		http_use use;
		if (use.ok())
			curl = curl_easy_init();
	}
	if (!curl) {
		applog(LOG_LEVEL_ERROR, "CURL initialisation failed");
		return nullptr;
	}
	struct pool *polled = wait_for_polled_pool(pool);
	if (polled && load_shared(polled->has_stratum)) {
		applog(LOG_LEVEL_WARNING, "Block change for %s detection via %s stratum",
		       pool->rpc_url, polled->rpc_url);
	} else if (polled) {
		store_shared(have_longpoll, true);
		wait_lpcurrent(pool);
		announce(pool, polled);
		while (poll_once(curl, pool, &polled))
			;
	}
	http_use use;
	if (use.ok())
		curl_easy_cleanup(curl);
	return nullptr;
}
