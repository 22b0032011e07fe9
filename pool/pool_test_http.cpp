// Testing a pool over HTTP: whether it serves block templates (probed once),
// whether it answers the work request with usable work, and what its reply
// headers announce. A stratum URL or long-poll URL that leads to another
// host than the one the user named is not followed: the pool's credentials
// would go there.
#include <curl/curl.h>
#include <jansson.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "pool/http/http_lib.h"
#include "pool/http/longpoll.h"
#include "pool/http/url_host.h"
#include "engine/pools/pool.h"
#include "pool/pool_test.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

bool offers_gbt(const json_t *val)
{
	const json_t *mutables = json_object_get(json_object_get(val, "result"), "mutable");
	bool append = false, submit = false;
	size_t i;
	json_t *m;

	json_array_foreach(mutables, i, m)
	{
		const char *text = json_string_value(m);
		if (!text)
			continue;
		if (!strncasecmp(text, "coinbase/append", 15))
			append = true;
		else if (!strncasecmp(text, "submit/coinbase", 15))
			submit = true;
	}
	return append && submit;
}

static void probe_gbt(CURL *curl, struct pool *pool)
{
	int rolltime;

	if (load_shared(pool->probed) || opt_fix_protocol)
		return;
	applog(LOG_LEVEL_DEBUG, "Probing for GBT support");
	json_t *val = json_rpc_call(curl, pool->rpc_url, pool->rpc_userpass, gbt_req, true, false,
				    &rolltime, pool, false);
	if (val && offers_gbt(val)) {
		store_shared(pool->has_gbt, true);
		pool->rpc_req = gbt_req;
	}
	if (val)
		json_decref(val);
	store_shared(pool->probed, false);
	if (load_shared(pool->has_gbt))
		applog(LOG_LEVEL_DEBUG,
		       "GBT coinbase + append support found, switching to GBT protocol");
	else
		applog(LOG_LEVEL_DEBUG,
		       "No GBT coinbase + append support found, using getwork protocol");
}

// The long-poll URL of a pool from the path its replies announced: an
// absolute URL as it is, a path joined to the pool's URL with one "/".
// Null when the path names another host than the pool's URL, or the URL
// is no HTTP one (a file or another service on the pool's host); logged.
char *join_lp_url(const struct pool *pool, const char *lp_path)
{
	std::string url;

	if (strstr(lp_path, "://")) {
		if (is_http_url(lp_path) && !same_host(lp_path, pool->rpc_url)) {
			applog(LOG_LEVEL_WARNING,
			       "Pool %d long-poll URL %s leads to another host than %s, not used",
			       load_shared(pool->pool_no), lp_path, text_or_empty(pool->rpc_url));
			return nullptr;
		}
		url = lp_path;
	} else {
		url = pool->rpc_url;
		if (url.empty() || url.back() != '/')
			url += '/';
		url += lp_path[0] == '/' ? lp_path + 1 : lp_path;
	}
	if (!is_http_url(url.c_str())) {
		applog(LOG_LEVEL_WARNING, "Pool %d long-poll URL %s is not http or https, not used",
		       load_shared(pool->pool_no), url.c_str());
		return nullptr;
	}
	char *copy = strdup(url.c_str());
	if (!copy)
		applog(LOG_LEVEL_ERROR, "Malloc failure in pool_active");
	return copy;
}

bool take_stratum_offer(struct pool *pool)
{
	if (!pool->stratum_url || opt_fix_protocol)
		return false;
	if (names_other_than_stratum(pool->stratum_url)) {
		applog(LOG_LEVEL_WARNING, "Pool %d stratum URL %s is not stratum+tcp, not used",
		       load_shared(pool->pool_no), pool->stratum_url);
		return false;
	}
	if (!same_host(pool->stratum_url, pool->rpc_url)) {
		applog(LOG_LEVEL_WARNING,
		       "Pool %d stratum URL %s leads to another host than %s, not used",
		       load_shared(pool->pool_no), pool->stratum_url, text_or_empty(pool->rpc_url));
		return false;
	}
	applog(LOG_LEVEL_INFO, "Testing pool %d stratum %s", load_shared(pool->pool_no),
	       pool->stratum_url);
	return extract_sockaddr(pool, pool->stratum_url);
}

// A stratum URL in the reply headers; true when the pool now speaks stratum.
static bool follow_stratum_offer(struct pool *pool)
{
	if (!take_stratum_offer(pool) || !initiate_stratum(pool))
		return false;
	applog(LOG_LEVEL_NOTICE, "Switching pool %d %s to %s", load_shared(pool->pool_no),
	       text_or_empty(pool->rpc_url), pool->stratum_url);
	if (!pool->rpc_url) {
		pool->rpc_url = strdup(pool->stratum_url);
		if (!pool->rpc_url)
			quit(1, "Failed to malloc rpc_url in pool_active");
	}
	store_shared(pool->has_stratum, true);
	return true;
}

static void stage_test_work(struct pool *pool, struct work *work, int rolltime,
			    const struct timeval *sent, const struct timeval *replied)
{
	applog(LOG_LEVEL_DEBUG, "Successfully retrieved and deciphered work from pool %u %s",
	       load_shared(pool->pool_no), text_or_empty(pool->rpc_url));
	// Template test work is built into a real header before it is staged,
	// so that nothing with an empty header reaches the chips.
	if (load_shared(pool->has_gbt))
		gen_gbt_work(pool, work);
	work->pool = pool;
	work->roll_time = rolltime;
	copy_time(&work->getwork_tv, sent);
	copy_time(&work->getwork_reply_tv, replied);
	work->origin_mode = 'T';
	calc_diff(work, 0);
	applog(LOG_LEVEL_DEBUG, "Pushing pooltest work to base pool");
	if (!tq_push(control_thr[stage_thr_id].q, work))
		free_work(work);
	mutex_lock(&stats_lock);
	pool->getworks++;
	total_getworks++;
	mutex_unlock(&stats_lock);
	stamp_shared_time(pool->idle_tv);
}

// Joins the long-poll URL once and starts the pool's long-poll thread once.
static bool start_longpoll(struct pool *pool)
{
	if (load_shared(pool->lp_url))
		return true;
	if (load_shared(pool->lp_path)) {
		store_shared(pool->lp_url, join_lp_url(pool, load_shared(pool->lp_path)));
		if (!load_shared(pool->lp_url)) {
			if (strstr(load_shared(pool->lp_path), "://")) {
				free(load_shared(pool->lp_path));
				store_shared(pool->lp_path, nullptr);
			} else {
				return false;
			}
		}
	}
	if (!pool->lp_started) {
		pool->lp_started = true;
		pool_thread_started(pool);
		if (pthread_create(&pool->lp_thread, nullptr, longpoll_thread, pool))
			quit(1, "Failed to create pool longpoll thread");
	}
	return true;
}

static bool use_reply(struct pool *pool, json_t *val, int rolltime, const struct timeval *sent,
		      const struct timeval *replied)
{
	struct work *work = make_work();
	bool alive = work_decode(pool, work, val);

	if (alive) {
		stage_test_work(pool, work, rolltime, sent, replied);
	} else {
		applog(LOG_LEVEL_DEBUG,
		       "Successfully retrieved but FAILED to decipher work from pool %u %s",
		       load_shared(pool->pool_no), text_or_empty(pool->rpc_url));
		free_work(work);
	}
	json_decref(val);
	if (!start_longpoll(pool))
		return false;
	return alive;
}

enum http_test_result {
	HTTP_TEST_FAILED,
	HTTP_TEST_ALIVE,
	HTTP_TEST_STRATUM, // to be reached over stratum from now on
};

static enum http_test_result test_with_handle(CURL *curl, struct pool *pool, bool pinging)
{
	struct timeval sent, replied;
	int rolltime = 0;

	probe_gbt(curl, pool);
	qxtime(&sent);
	json_t *val = json_rpc_call(curl, pool->rpc_url, pool->rpc_userpass, pool->rpc_req, true,
				    false, &rolltime, pool, false);
	qxtime(&replied);

	if (val && follow_stratum_offer(pool)) {
		json_decref(val);
		return HTTP_TEST_STRATUM;
	}
	if (val)
		return use_reply(pool, val, rolltime, &sent, &replied) ? HTTP_TEST_ALIVE
								       : HTTP_TEST_FAILED;
	if (initiate_stratum(pool)) {
		store_shared(pool->has_stratum, true);
		return HTTP_TEST_STRATUM;
	}
	// The API may renumber the pool meanwhile.
	applog(LOG_LEVEL_DEBUG, "FAILED to retrieve work from pool %u %s",
	       load_shared(pool->pool_no), text_or_empty(pool->rpc_url));
	if (!pinging)
		applog(LOG_LEVEL_WARNING, "Pool %u slow/down or URL or credentials invalid",
		       load_shared(pool->pool_no));
	return HTTP_TEST_FAILED;
}

bool http_pool_active(struct pool *pool, bool pinging)
{
	enum http_test_result result = HTTP_TEST_FAILED;
	{
		http_use use;
		CURL *curl = use.ok() ? curl_easy_init() : nullptr;
		if (!curl) {
			applog(LOG_LEVEL_ERROR, "CURL initialisation failed");
			return false;
		}
		result = test_with_handle(curl, pool, pinging);
		curl_easy_cleanup(curl);
	}
	if (result == HTTP_TEST_STRATUM)
		return stratum_pool_active(pool);
	return result == HTTP_TEST_ALIVE;
}
