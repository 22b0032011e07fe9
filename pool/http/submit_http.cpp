// HTTP share submission: one detached thread per share, started by the
// nonce check with a private copy of the work. It posts the share on one of
// the pool's handles, retries every five seconds while the share is fresh,
// and hands the pool's answer to the share accounting. Every share ends
// exactly once: answered (accepted or rejected), stale, or discarded.
#include <jansson.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "engine/mining/device.h"
#include "engine/mining/mining.h"
#include "engine/mining/shares.h"
#include "engine/run/globals.h"
#include "engine/stats/format.h"
#include "engine/stats/stats.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "pool/http/curl_ring.h"
#include "pool/http/submit_body.h"
#include "engine/pools/pool.h"
#include "pool/protocols.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

// Reads with the highest byte first, the opposite of share_text: 12 34 56 78 gives 0x12345678.
static unsigned long data_word(const struct work *work, int offset)
{
	const unsigned char *d = work->data + offset;
	return (unsigned long)d[0] << 24 | (unsigned long)d[1] << 16 | (unsigned long)d[2] << 8 |
	       d[3];
}

// The "--worktime" text: where the share's time went, from the work
// request to the pool's answer.
static std::string work_time_text(const struct work *work, const struct timeval *submit_start,
				  const struct timeval *submit_end)
{
	struct tm getwork, answered;
	time_t getwork_secs = work->getwork_tv.tv_sec, answer_secs = submit_end->tv_sec;
	// "O" marks original work. For a clone it is replaced by "C:" and the seconds between the
	// pool's work reply and the cloning.
	char cloned[32] = "O", text[256];

	// Several submit threads can run at once, so each converts into its own tm; plain localtime
	// shares one buffer.
	localtime_r(&getwork_secs, &getwork);
	localtime_r(&answer_secs, &answered);
	if (work->clone)
		snprintf(cloned, sizeof(cloned), "C:%1.3f",
			 tdiff(&work->cloned_tv, &work->getwork_reply_tv));
	// The figure in brackets after the clone text is the time from work reply to start of mining.
	// W is from there to the find, its brackets hold the delay until submission, S is the round
	// trip and R the clock time of the answer. Difficulties below 1 get six decimals instead of
	// three.
	snprintf(text, sizeof(text),
		 " <-%08lx.%08lx M:%c D:%1.*f G:%02d:%02d:%02d:%1.3f %s (%1.3f) W:%1.3f (%1.3f) "
		 "S:%1.3f R:%02d:%02d:%02d",
		 data_word(work, 28), data_word(work, 24), work->origin_mode,
		 work->work_diff < 1 ? 6 : 3, work->work_diff, getwork.tm_hour, getwork.tm_min,
		 getwork.tm_sec, tdiff(&work->getwork_reply_tv, &work->getwork_tv), cloned,
		 tdiff(&work->work_start_tv, &work->getwork_reply_tv),
		 tdiff(&work->work_found_tv, &work->work_start_tv),
		 tdiff(submit_start, &work->work_found_tv), tdiff(submit_end, submit_start),
		 answered.tm_hour, answered.tm_min, answered.tm_sec);
	return text;
}

static void show_device(struct qxpu_info *qxpu)
{
	// A device without a start time of its own is measured over the whole run.
	double secs = qxpu->start_tv.tv_sec ? difftime(time(NULL), qxpu->start_tv.tv_sec)
					    : read_total_secs();
	char line[512];

	// Avoids a division by zero and absurd rates in the first second. Utility is accepted shares
	// per minute: 30 in 600 seconds give 3.
	if (secs < 1)
		secs = 1;
	mutex_lock(&stats_lock);
	qxpu->utility = qxpu->accepted / secs * 60;
	mutex_unlock(&stats_lock);
	if (load_shared(opt_realquiet))
		return;
	get_statline(line, sizeof(line), qxpu);
	printf("%s\n", line);
	if (!load_shared(want_per_device_stats))
		applog(LOG_LEVEL_INFO, "%s", line);
}

// Settles a share for which the pool sent a reply. The display texts are built only when output is
// wanted and are otherwise empty. val stays the caller's.
static void answered(struct work *work, json_t *val, bool resubmit,
		     const struct timeval *submit_start, const struct timeval *submit_end)
{
	struct pool *pool = work->pool;
	std::string hashshow, worktime;

	// pool_tclear returns the old value under the pool's lock, so of several threads that get
	// through at once only one reports the recovery.
	if (pool_tclear(pool, &pool->submit_fail))
		applog(LOG_LEVEL_WARNING, "Pool %d communication resumed, submitting work",
		       load_shared(pool->pool_no));
	if (!load_shared(opt_quiet) && !load_shared(opt_realquiet)) {
		hashshow = share_text(work);
		if (load_shared(opt_worktime))
			worktime = work_time_text(work, submit_start, submit_end);
	}
	share_result(val, json_object_get(val, "result"), json_object_get(val, "error"), work,
		     hashshow.c_str(), resubmit, worktime.c_str());
	struct thr_info *thr = get_thread(work->thr_id);
	if (thr)
		show_device(thr->qxpu);
}

// The first failure of a run of failures is reported and counted once.
static void note_failure(struct pool *pool)
{
	applog(LOG_LEVEL_INFO, "submit_upstream_work json_rpc_call failed");
	// The flag was already set, so another failure has been reported and counted; this one only
	// waits before the retry.
	if (pool_tset(pool, &pool->submit_fail)) {
		nmsleep(5000);
		return;
	}
	mutex_lock(&stats_lock);
	total_ro++;
	pool->remote_failures++;
	mutex_unlock(&stats_lock);
	if (opt_lowmem) {
		applog(LOG_LEVEL_WARNING, "Pool %d communication failure, discarding shares",
		       load_shared(pool->pool_no));
		// No wait here: submit_once drops the share straight away in this mode.
		return;
	}
	applog(LOG_LEVEL_WARNING, "Pool %d communication failure, caching submissions",
	       load_shared(pool->pool_no));
	nmsleep(5000);
}

// True when the share is done with (answered or given up).
static bool submit_once(struct work *work, struct curl_entry *ce, bool *resubmit)
{
	struct pool *pool = work->pool;
	std::string body = submit_body(work);
	struct timeval start, end;
	int rolltime;

	applog(LOG_LEVEL_DEBUG, "DBG: sending %s submit RPC call: %s", pool->rpc_url,
	       body.substr(0, body.size() - 1).c_str());
	qxtime(&start);
	json_t *val = json_rpc_call(ce->curl, pool->rpc_url, pool->rpc_userpass, body.c_str(),
				    false, false, &rolltime, pool, true);
	qxtime(&end);
	if (val) {
		answered(work, val, *resubmit, &start, &end);
		json_decref(val);
		return true;
	}
	// A removed pool is not asked again: the share can no longer reach it.
	if (load_shared(pool->removed)) {
		count_stale_share(work);
		return true;
	}
	note_failure(pool);
	if (opt_lowmem) {
		// Given up unanswered, as a share of a lost stratum connection;
		// counted before it is told, so that whoever reads the notice
		// finds it counted.
		count_stale_share(work);
		applog(LOG_LEVEL_NOTICE, "Pool %d share being discarded to minimise memory cache",
		       load_shared(pool->pool_no));
		return true;
	}
	if (stale_work(work, true)) {
		applog(LOG_LEVEL_NOTICE,
		       "Pool %d share became stale while retrying submit, discarding",
		       load_shared(pool->pool_no));
		count_stale_share(work);
		return true;
	}
	applog(LOG_LEVEL_INFO, "json_rpc_call failed on submit_work, retrying");
	*resubmit = true;
	return false;
}

// Owns the work and frees it on both ways out. One handle is borrowed for all attempts, so during
// an outage a waiting share keeps it until it is answered or dropped.
void *submit_work_thread(void *userdata)
{
	struct work *work = static_cast<struct work *>(userdata);
	struct pool *pool = work->pool;
	bool resubmit = false;

	pthread_detach(pthread_self());
	RenameThread("submit_work");
	applog(LOG_LEVEL_DEBUG, "Creating extra submit work thread");

	struct curl_entry *ce = pop_curl_entry_for_share(pool, work);
	if (!ce) {
		// A null entry means the share went stale in the queue, so it is counted as stale without
		// having been sent.
		applog(LOG_LEVEL_NOTICE,
		       "Pool %d share became stale while waiting for a connection, discarding",
		       load_shared(pool->pool_no));
		count_stale_share(work);
		free_work(work);
		return nullptr;
	}
	while (!submit_once(work, ce, &resubmit))
		;
	push_curl_entry(ce, pool);
	free_work(work);
	return nullptr;
}

void submit_http_share(struct work *copy)
{
	applog(LOG_LEVEL_DEBUG, "Pushing submit work to work thread");
	pthread_t submit_thread;
	if (pthread_create(&submit_thread, NULL, submit_work_thread, copy)) {
		// Mining goes on; the share is lost and counted as such.
		applog(LOG_LEVEL_ERROR, "Failed to create submit_work_thread");
		count_stale_share(copy);
		free_work(copy);
	}
}
