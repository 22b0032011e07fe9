// Share results: the pool's verdict on a share is counted, logged and written
// to the share log; the share quota ends the program, and a pool that rejects
// share after share is set aside until it accepts one again.
#include "engine/mining/shares.h"

#include <atomic>
#include <string.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/mining/sharelog.h"
#include "engine/run/shutdown.h"
#include "engine/work/staging.h"
#include "engine/pools/strategies.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/shared.h"

// Texts from a pool go into a comma-separated file and onto the console:
// nothing in them may end a field or a line early.
std::string clean_reject_reason(const char *reason, size_t maxlen)
{
	std::string cleaned;
	for (size_t i = 0; reason[i] && i < maxlen; i++) {
		unsigned char c = (unsigned char)reason[i];
		cleaned += (c < 0x20 || c == 0x7f || c == ',') ? ' ' : (char)c;
	}
	return cleaned;
}

// Accepted shares per minute over the run, which counts as at least a second.
static double accepted_per_minute(void)
{
	double run = read_total_secs();
	double secs = run > 1.0 ? run : 1.0;
	return total_accepted / secs * 60;
}

// The quota ends the program once, however many threads reach it together.
static void check_share_quota(int accepted_now)
{
	static std::atomic<bool> quota_reached{false};

	if (!opt_shares || accepted_now < opt_shares || quota_reached.exchange(true))
		return;
	applog(LOG_LEVEL_WARNING, "Successfully mined %d accepted shares as requested and exiting.",
	       opt_shares);
	kill_work();
}

static const char *resubmit_mark(bool resubmit)
{
	return resubmit ? "(resubmit)" : "";
}

static void share_accepted(struct qxpu_info *qxpu, const struct work *work, const char *hashshow,
			   bool resubmit, const char *worktime)
{
	struct pool *pool = work->pool;
	time_t now = time(NULL);
	bool reenable = false;

	mutex_lock(&stats_lock);
	qxpu->accepted++;
	pool->accepted++;
	int accepted_now = ++total_accepted;
	qxpu->diff_accepted += work->work_diff;
	total_diff_accepted += work->work_diff;
	pool->diff_accepted += work->work_diff;
	pool->seq_rejects = 0;
	qxpu->last_share_pool = load_shared(pool->pool_no);
	qxpu->last_share_pool_time = now;
	pool->last_share_time = now;
	qxpu->last_share_diff = work->work_diff;
	pool->last_share_diff = work->work_diff;
	if (load_shared(pool->enabled) == POOL_REJECTING) {
		store_shared(pool->enabled, POOL_ENABLED);
		enabled_pools++;
		reenable = true;
	}
	mutex_unlock(&stats_lock);

	applog(LOG_LEVEL_DEBUG, "PROOF OF WORK RESULT: true (yay!!!)");
	if (!load_shared(opt_quiet) && !load_shared(opt_realquiet)) {
		if (pool_count() > 1)
			applog(LOG_LEVEL_NOTICE, "Accepted %s %s %d pool %d %s%s", hashshow,
			       qxpu->drv->name, qxpu->device_id, load_shared(pool->pool_no),
			       resubmit_mark(resubmit), worktime);
		else
			applog(LOG_LEVEL_NOTICE, "Accepted %s %s %d %s%s", hashshow,
			       qxpu->drv->name, qxpu->device_id, resubmit_mark(resubmit), worktime);
	}
	sharelog("accept", work);
	check_share_quota(accepted_now);

	if (reenable) {
		applog(LOG_LEVEL_WARNING, "Rejecting pool %d now accepting shares, re-enabling!",
		       load_shared(pool->pool_no));
		switch_pools(NULL);
	}
	if (work->block)
		restart_threads();
}

// The pool's reason for a reject, cleaned: the reason text for the console
// and the disposition for the share log.
static void reject_reason(json_t *val, json_t *res, json_t *err, const struct work *work,
			  std::string *reason_text, std::string *disposition)
{
	const struct pool_protocol *protocol = work_protocol(work);
	json_t *reason = protocol->reject_reason(val, res);

	*disposition = "reject";
	reason_text->clear();
	if (reason && json_is_string(reason)) {
		std::string cleaned = clean_reject_reason(json_string_value(reason), 28);
		*reason_text = " (" + cleaned + ")";
		*disposition += ":" + cleaned;
		return;
	}
	if (protocol->error_reason) {
		json_t *text = protocol->error_reason(err);
		if (text && json_is_string(text)) {
			*reason_text =
				" (" + clean_reject_reason(json_string_value(text), 28) + ")";
			reason_text->resize(reason_text->size() < 30 ? reason_text->size() : 30);
		}
	}
}

static void disable_rejecting_pool(struct pool *pool)
{
	bool was_current = false;

	mutex_lock(&stats_lock);
	int seq_rejects = pool->seq_rejects;
	bool still_rejecting =
		seq_rejects > 10 && enabled_pools > 1 && seq_rejects > 3 * accepted_per_minute();
	if (still_rejecting) {
		if (load_shared(pool->enabled) == POOL_ENABLED)
			enabled_pools--;
		store_shared(pool->enabled, POOL_REJECTING);
		pool->seq_rejects = 0;
	}
	mutex_unlock(&stats_lock);
	if (!still_rejecting)
		return;

	applog(LOG_LEVEL_WARNING, "Pool %d rejected %d sequential shares, disabling!",
	       load_shared(pool->pool_no), seq_rejects);
	was_current = pool == current_pool();
	if (was_current)
		switch_pools(NULL);
}

static void share_rejected(json_t *val, json_t *res, json_t *err, struct qxpu_info *qxpu,
			   const struct work *work, const char *hashshow, bool resubmit,
			   const char *worktime)
{
	struct pool *pool = work->pool;

	mutex_lock(&stats_lock);
	qxpu->rejected++;
	pool->rejected++;
	total_rejected++;
	pool->seq_rejects++;
	qxpu->diff_rejected += work->work_diff;
	total_diff_rejected += work->work_diff;
	pool->diff_rejected += work->work_diff;
	mutex_unlock(&stats_lock);

	applog(LOG_LEVEL_DEBUG, "PROOF OF WORK RESULT: false (booooo)");
	std::string reason_text, disposition;
	reject_reason(val, res, err, work, &reason_text, &disposition);
	if (!load_shared(opt_quiet) && !load_shared(opt_realquiet)) {
		char where[32] = "";
		if (pool_count() > 1)
			snprintf(where, sizeof(where), "pool %d", load_shared(pool->pool_no));
		applog(LOG_LEVEL_NOTICE, "Rejected %s %s %d %s%s %s%s", hashshow, qxpu->drv->name,
		       qxpu->device_id, where, reason_text.c_str(), resubmit_mark(resubmit),
		       worktime);
	}
	// Rejected shares belong in the share log whatever the console shows.
	sharelog(disposition.c_str(), work);

	if (!work->stale && opt_disable_pool)
		disable_rejecting_pool(pool);
}

void share_result(json_t *val, json_t *res, json_t *err, const struct work *work,
		  const char *hashshow, bool resubmit, const char *worktime)
{
	struct qxpu_info *qxpu = get_thread(work->thr_id)->qxpu;
	bool accepted = res && work_protocol(work)->accepted(res);

	if (accepted)
		share_accepted(qxpu, work, hashshow, resubmit, worktime);
	else
		share_rejected(val, res, err, qxpu, work, hashshow, resubmit, worktime);
}
