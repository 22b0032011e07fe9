// The default mining loop, for drivers that scan one work item at a time: the
// nonce range of each scan is adapted so that a cycle of scans lasts about a
// fifth of the log interval, and an item is scanned until it is exhausted,
// expired, stale or a work restart comes.
#include <pthread.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "engine/work/staging.h"
#include "engine/stats/stats.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

static void add_wait(struct wait_stats *stats, struct timeval *wait)
{
	stats->calls++;
	addtime(wait, &stats->total_wait);
	if (time_more(wait, &stats->max_wait))
		copy_time(&stats->max_wait, wait);
	if (time_less(wait, &stats->min_wait))
		copy_time(&stats->min_wait, wait);
}

// New nonce range from the scan time summed over the cycle (s seconds, u
// microseconds). False when the range is already the whole nonce space and
// the cycle is not over: then the caller skips its checks for this scan.
static bool adapt_nonce_range(uint32_t *max_nonce, const struct timeval *sum, uint32_t cycle)
{
	uint32_t s = (uint32_t)sum->tv_sec, u = (uint32_t)sum->tv_usec;

	if (s < cycle) {
		if (*max_nonce == 0xffffffff)
			return false;
		uint32_t mult = (1000000 / ((u + 1024) / 1024) + 16) * cycle;
		if (*max_nonce > 0xfffffc00 / mult)
			*max_nonce = 0xffffffff;
		else
			*max_nonce = *max_nonce * mult / 1024;
	} else if (s > cycle) {
		*max_nonce = (uint32_t)(*max_nonce * cycle) / s;
	} else if (u > 100000) {
		*max_nonce = (uint32_t)(*max_nonce * 1024) /
			     ((u + cycle * 1000000) / (cycle * 1000000 / 1024));
	}
	return true;
}

static bool work_exhausted(struct work *work, const struct qxpu_info *qxpu,
			   const struct timeval *tv_workstart)
{
	struct timeval now, scanned = *tv_workstart;
	qxtime(&now);
	subtime(&now, &scanned);
	if (scanned.tv_sec > load_shared(opt_scantime))
		return true;
	if (qxpu->max_hashes > 0xfffffffd || work->next_nonce >= 0xfffffffe - qxpu->max_hashes)
		return true;
	return stale_work(work, false);
}

// One scan of the item from its next nonce; a failed scan disables the device
// and parks the thread.
static void scan_once(struct thr_info *mythr, struct work *work, uint32_t max_nonce,
		      struct timeval *tv_end, int64_t *hashes_done)
{
	struct qxpu_info *qxpu = mythr->qxpu;
	struct device_drv *drv = qxpu->drv;
	struct timeval tv_start, getwork_delay;

	qxtime(&tv_start);
	getwork_delay = *tv_end;
	subtime(&tv_start, &getwork_delay);
	// A pool's statistics are shared by every mining thread that mines for it.
	mutex_lock(&stats_lock);
	add_wait(&qxpu->fetch_wait, &getwork_delay);
	if (work->pool)
		add_wait(&work->pool->fetch_wait, &getwork_delay);
	mutex_unlock(&stats_lock);
	copy_time(&work->work_start_tv, &tv_start);

	thread_reportin(mythr);
	int64_t hashes = drv->sole_scan(mythr, work, (int64_t)work->next_nonce + max_nonce);
	thread_reportdone(mythr);
	pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
	pthread_testcancel();
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
	qxtime(tv_end);

	if (hashes == -1) {
		applog(LOG_LEVEL_ERROR, "%s %d failure, disabling!", drv->name, qxpu->device_id);
		qxpu->enable_state = DEVICE_DISABLED;
		dev_error(qxpu, REASON_THREAD_ZERO_HASH);
		mt_disable(mythr, mythr->id, drv->thread_enable);
		return;
	}
	*hashes_done += hashes;
	if (hashes > qxpu->max_hashes)
		qxpu->max_hashes = hashes;
}

void hash_sole_work(struct thr_info *mythr)
{
	struct qxpu_info *qxpu = mythr->qxpu;
	struct device_drv *drv = qxpu->drv;
	const int thr_id = mythr->id;
	const uint32_t cycle = opt_log_interval / 5 ? opt_log_interval / 5 : 1;
	const bool primary = !mythr->device_thread || mythr->primary_thread;
	uint32_t max_nonce = (uint32_t)drv->can_limit_work(mythr);
	struct timeval tv_lastupdate, tv_end, scan_sum = {0, 0};
	int64_t hashes_done = 0;

	qxtime(&tv_lastupdate);
	tv_end = tv_lastupdate;
	while (!__atomic_load_n(&qxpu->shutdown, __ATOMIC_ACQUIRE)) {
		struct work *work = get_work(mythr, thr_id);
		struct timeval tv_workstart;

		store_shared(mythr->work_restart, false);
		qxpu->new_work = true;
		qxtime(&tv_workstart);
		work->next_nonce = 0;
		qxpu->max_hashes = 0;
		if (!drv->prepare_work(mythr, work)) {
			applog(LOG_LEVEL_ERROR, "work prepare failed, exiting mining thread %d",
			       thr_id);
			free_work(work);
			break;
		}
		work->device_diff =
			drv->sole_max_diff < work->work_diff ? drv->sole_max_diff : work->work_diff;
		do {
			scan_once(mythr, work, max_nonce, &tv_end, &hashes_done);
			struct timeval scanned = work->work_start_tv;
			subtime(&tv_end, &scanned);
			addtime(&scanned, &scan_sum);
			if (!adapt_nonce_range(&max_nonce, &scan_sum, cycle))
				continue;
			scan_sum.tv_sec = scan_sum.tv_usec = 0;

			struct timeval since_last = tv_lastupdate;
			subtime(&tv_end, &since_last);
			if (hashmeter_due(hashes_done, &since_last)) {
				hashmeter(thr_id, &since_last, (uint64_t)hashes_done);
				hashes_done = 0;
				copy_time(&tv_lastupdate, &tv_end);
			}
			if (load_shared(mythr->work_restart)) {
				if (!primary)
					nmsleep(250 * mythr->device_thread);
				break;
			}
			if (load_shared(mythr->pause) ||
			    load_shared(qxpu->enable_state) == DEVICE_DISABLED)
				mt_disable(mythr, thr_id, drv->thread_enable);
		} while (!work_exhausted(work, qxpu, &tv_workstart));
		free_work(work);
	}
	qxpu->enable_state = DEVICE_DISABLED;
}
