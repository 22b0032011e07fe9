// The stratum protocol's table: the miner makes its items from the pool's
// current job while the session is up; a share goes to the pool's send
// queue, and its answer may carry the reject reason inside the error.
#include "pool/protocols.h"

#include <jansson.h>
#include <string.h>

#include "engine/mining/shares.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"
#include "support/threads.h"

static bool stratum_usable(const struct pool *pool)
{
	return load_shared(pool->stratum_active);
}

static bool stratum_ready(const struct pool *pool)
{
	return load_shared(pool->stratum_active) && load_shared(pool->stratum_notify);
}

static bool stratum_produce(struct work *work, struct pool *pool, int, int)
{
	if (!stratum_ready(pool) || !gen_stratum_work(pool, work))
		return false;
	applog(LOG_LEVEL_DEBUG, "Generated stratum work");
	stage_work(work);
	return true;
}

// Work of a session that went down, or of a job the pool has replaced.
static bool stratum_work_stale(const struct work *work)
{
	struct pool *pool = work->pool;

	if (!load_shared(pool->stratum_active) || !load_shared(pool->stratum_notify)) {
		applog(LOG_LEVEL_DEBUG, "Work stale due to stratum inactive");
		return true;
	}
	gated_rlock(&pool->session_lock);
	const char *job_id = pool->job.job_id;
	bool same_job =
		work->job_id && job_id ? !strcmp(work->job_id, job_id) : work->job_id == job_id;
	gated_runlock(&pool->session_lock);
	if (!same_job) {
		applog(LOG_LEVEL_DEBUG, "Work stale due to stratum job_id mismatch");
		return true;
	}
	return false;
}

static void stratum_submit(struct work *copy)
{
	struct pool *pool = copy->pool;

	applog(LOG_LEVEL_DEBUG, "Pushing pool %d work to stratum queue",
	       load_shared(pool->pool_no));
	// The send thread publishes its queue once it runs.
	struct thread_q *queue = __atomic_load_n(&pool->stratum_q, __ATOMIC_ACQUIRE);
	if (!queue || !tq_push(queue, copy)) {
		// Found all the same: counted like a share its pool lost.
		applog(LOG_LEVEL_DEBUG, "Discarding work from removed pool");
		count_stale_share(copy);
		free_work(copy);
	}
}

// An error of the form [code, "message", traceback].
static json_t *stratum_error_reason(json_t *err)
{
	return err && json_is_array(err) ? json_array_get(err, 1) : nullptr;
}

const struct pool_protocol stratum_protocol = {
	.name = "stratum",
	.fetched = false,
	.clonable = false,
	.announces_blocks = true,
	.label = "",
	.usable = stratum_usable,
	.ready = stratum_ready,
	.produce = stratum_produce,
	.busy = never_busy,
	.wait = wait_for_return,
	.work_stale = stratum_work_stale,
	.submit = stratum_submit,
	.accepted = share_true,
	.reject_reason = reject_reason_member,
	.error_reason = stratum_error_reason,
};
