// Staged work: the table of work ready to be mined. Producers (scheduler,
// long poll, stage thread) push into it; mining threads take from it, oldest
// staging second first and non-rollable work before rollable work, so that
// work that can be rolled into clones stays available for the scheduler.
#include "engine/work/staging.h"

#include <pthread.h>
#include <string.h>

#include "engine/work/blocks.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

static bool work_rollable(const struct work *work)
{
	return !work->clone && work->roll_time;
}

static int tv_sort(const struct work *a, const struct work *b)
{
	return (a->staged_tv.tv_sec > b->staged_tv.tv_sec) -
	       (a->staged_tv.tv_sec < b->staged_tv.tv_sec);
}

// Takes one item out of the table; stgd_lock held.
static void unstage_locked(struct work *work)
{
	HASH_DEL(staged_work, work);
	if (work_rollable(work))
		staged_rollable--;
}

bool hash_push(struct work *work)
{
	mutex_lock(stgd_lock);
	if (work_rollable(work))
		staged_rollable++;
	HASH_ADD_INT(staged_work, id, work);
	HASH_SORT(staged_work, tv_sort);
	pthread_cond_broadcast(&getq->cond);
	mutex_unlock(stgd_lock);
	return true;
}

void stage_work(struct work *work)
{
	applog(LOG_LEVEL_DEBUG, "Pushing work from pool %d to hash queue",
	       work->pool ? load_shared(work->pool->pool_no) : -1);
	work->work_block = current_work_block();
	if (!work->mandatory)
		test_work_current(work);
	hash_push(work);
}

// The item get_work hands out: the first non-rollable one while any is
// staged, else the first one. stgd_lock held, table not empty.
static struct work *choose_staged_locked(void)
{
	if (HASH_COUNT(staged_work) > (unsigned int)staged_rollable) {
		for (struct work *work = staged_work; work; work = (struct work *)work->hh.next)
			if (!work_rollable(work))
				return work;
	}
	return staged_work;
}

static void unlock_stgd(void *unused)
{
	(void)unused;
	mutex_unlock(stgd_lock);
}

static struct work *pop_staged_work(void)
{
	mutex_lock(stgd_lock);
	// The wait is the one place a mining thread may be cancelled while it
	// holds stgd_lock; the clean-up gives the lock back.
	pthread_cleanup_push(unlock_stgd, NULL);
	while (!HASH_COUNT(staged_work)) {
		int oldstate;
		pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &oldstate);
		pthread_cond_wait(&getq->cond, stgd_lock);
		pthread_setcancelstate(oldstate, NULL);
	}
	pthread_cleanup_pop(0);

	struct work *work = choose_staged_locked();
	unstage_locked(work);
	pthread_cond_signal(&gws_cond);
	pthread_cond_signal(&getq->cond);
	mutex_unlock(stgd_lock);
	return work;
}

struct work *get_work(struct thr_info *thr, int thr_id)
{
	struct work *work;

	applog(LOG_LEVEL_DEBUG, "Popping work from get queue to get work");
	for (;;) {
		work = pop_staged_work();
		if (!stale_work(work, false))
			break;
		discard_work(work);
		mutex_lock(stgd_lock);
		pthread_cond_signal(&gws_cond);
		mutex_unlock(stgd_lock);
	}
	applog(LOG_LEVEL_DEBUG, "Got work from get queue to get work for thread %d", thr_id);
	work->thr_id = thr_id;
	thread_reportin(thr);
	work->mined = true;
	return work;
}

// Seconds a work item may stay staged before it expires.
static int64_t work_expiry(const struct work *work)
{
	int64_t expiry = work->roll_time > load_shared(opt_scantime) ? work->roll_time
								     : load_shared(opt_expiry);
	double wait_avg = work->pool ? load_shared(work->pool->stats.wait_avg) : 0;
	expiry -= (int64_t)(wait_avg * 5) + 1;
	return expiry < 5 ? 5 : expiry;
}

bool stale_work(struct work *work, bool share)
{
	if (opt_benchmark)
		return false;
	if (work->work_block != current_work_block()) {
		applog(LOG_LEVEL_DEBUG, "Work stale due to block mismatch");
		return true;
	}
	if (!share && work->pool) {
		const struct pool_protocol *protocol = pool_protocol(work->pool);
		if (protocol->work_stale && protocol->work_stale(work))
			return true;
	}

	struct timeval now;
	qxtime(&now);
	if ((int64_t)now.tv_sec - (int64_t)work->staged_tv.tv_sec >= work_expiry(work)) {
		applog(LOG_LEVEL_DEBUG, "Work stale due to expiry");
		return true;
	}
	if (!share && opt_fail_only) {
		struct pool *cp = current_pool();
		if (work->pool != cp && !work->mandatory &&
		    pool_strategy != STRATEGY_LOAD_BALANCE && pool_strategy != STRATEGY_BALANCE) {
			applog(LOG_LEVEL_DEBUG, "Work stale due to fail only pool mismatch");
			return true;
		}
	}
	return false;
}

void discard_stale(void)
{
	int stale = 0;

	mutex_lock(stgd_lock);
	struct work *work, *next;
	HASH_ITER(hh, staged_work, work, next)
	{
		if (stale_work(work, false)) {
			unstage_locked(work);
			discard_work(work);
			stale++;
		}
	}
	pthread_cond_signal(&gws_cond);
	mutex_unlock(stgd_lock);

	if (stale)
		applog(LOG_LEVEL_DEBUG, "Discarded %d stales that didn't match current hash",
		       stale);
}

void clear_pool_work(struct pool *pool)
{
	mutex_lock(stgd_lock);
	struct work *work, *next;
	HASH_ITER(hh, staged_work, work, next)
	{
		if (work->pool == pool) {
			unstage_locked(work);
			free_work(work);
		}
	}
	mutex_unlock(stgd_lock);
}

void restart_threads(void)
{
	struct pool *cp = current_pool();

	if (cp) {
		mutex_lock(&cp->state_lock);
		store_shared(cp->lagging, true);
		mutex_unlock(&cp->state_lock);
	}
	discard_stale();

	rd_lock(&mining_thr_lock);
	for (int i = 0; i < mining_threads; i++)
		store_shared(mining_thr[i]->work_restart, true);
	rw_unlock(&mining_thr_lock);

	mutex_lock(&restart_lock);
	pthread_cond_broadcast(&restart_cond);
	mutex_unlock(&restart_lock);
}

void *stage_thread(void *userdata)
{
	struct thr_info *mythr = (struct thr_info *)userdata;

	// Cancelled only while it waits for its queue, so a shutdown never
	// leaves stgd_lock or the console lock held.
	pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, NULL);
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
	RenameThread("stage");

	for (;;) {
		applog(LOG_LEVEL_DEBUG, "Popping work to stage thread");
		pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
		struct work *work = (struct work *)tq_pop(mythr->q, NULL);
		pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
		if (!work)
			break;
		work->work_block = current_work_block();
		if (!work->mandatory)
			test_work_current(work);
		applog(LOG_LEVEL_DEBUG, "Pushing work to getwork queue");
		hash_push(work);
	}
	applog(LOG_LEVEL_ERROR, "Failed to tq_pop in stage_thread");
	tq_freeze(mythr->q);
	return NULL;
}
