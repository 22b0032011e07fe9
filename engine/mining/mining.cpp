// Mining threads: one per device thread. A thread is released by start-up
// through its semaphore, runs its driver's mining loop until the device shuts
// down, and parks on the semaphore while its device is disabled or paused.
// The queued loop keeps the device's table of queued work topped up from the
// staged work; the driver takes items with get_queued and hands them back
// with work_completed.
//
// Cancellation: a mining thread runs with cancellation disabled and allows
// it only while it waits (its semaphore, the staged-work wait, between
// scans), so a shutdown never cancels it while it holds a lock.
#include "engine/mining/mining.h"

#include <atomic>
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "engine/stats/stats.h"
#include "engine/work/work.h"
#include "platform/platform.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/shared.h"
#include "support/util.h"

// The watchdog reads the report fields while this thread writes them; no
// lock guards them, so they are shared fields (support/shared.h).
static void report(struct thr_info *thr, bool awaiting_work)
{
	struct timeval now;
	qxtime(&now);
	store_shared(thr->awaiting_work, awaiting_work);
	store_report_time(thr, &now);
	// A SICK or DEAD verdict stands until the watchdog sees the reports
	// and declares the device WELL again, saying so.
	int status = load_shared(thr->qxpu->status);
	if (status != DEVICE_SICK && status != DEVICE_DEAD)
		store_shared(thr->qxpu->status, DEVICE_WELL);
	store_shared(thr->qxpu->last_well, now.tv_sec);
}

void thread_reportin(struct thr_info *thr)
{
	report(thr, false);
}

void thread_reportdone(struct thr_info *thr)
{
	report(thr, true);
}

void thread_unanswered(struct thr_info *thr)
{
	thr->unanswered = true;
}

static void wait_on_sem(struct thr_info *mythr)
{
	applog(LOG_LEVEL_DEBUG, "Waiting on sem in miner thread");
	int oldstate;
	pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &oldstate);
	qxsem_wait(&mythr->sem);
	pthread_setcancelstate(oldstate, NULL);
}

void mt_disable(struct thr_info *mythr, int thr_id, void (*thread_enable)(struct thr_info *))
{
	applog(LOG_LEVEL_WARNING, "Thread %d being disabled", thr_id);
	mutex_lock(&hash_lock);
	mythr->qxpu->rolling = 0;
	mutex_unlock(&hash_lock);
	store_shared(mythr->rolling, 0.0);
	wait_on_sem(mythr);
	applog(LOG_LEVEL_WARNING, "Thread %d being re-enabled", thr_id);
	thread_enable(mythr);
}

void *miner_thread(void *userdata)
{
	struct thr_info *mythr = (struct thr_info *)userdata;
	struct qxpu_info *qxpu = mythr->qxpu;
	struct device_drv *drv = qxpu->drv;
	char name[24];

	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
	snprintf(name, sizeof(name), "miner/%d", mythr->id);
	RenameThread(name);

	if (drv->thread_init(mythr)) {
		thread_reportdone(mythr);
		wait_on_sem(mythr);
		drv->hash_work(mythr);
	} else {
		dev_error(qxpu, REASON_THREAD_FAIL_INIT);
	}
	drv->thread_shutdown(mythr);
	// A loop that ends because the device was told to stop is the orderly
	// end of every run, not a failure.
	if (!__atomic_load_n(&qxpu->shutdown, __ATOMIC_ACQUIRE))
		applog(LOG_LEVEL_ERROR, "Thread %d failure, exiting", mythr->id);
	return NULL;
}

void top_up_device_queue(struct thr_info *mythr)
{
	struct qxpu_info *qxpu = mythr->qxpu;
	struct device_drv *drv = qxpu->drv;

	do {
		rd_lock(&qxpu->queue_lock);
		bool all_taken = HASH_COUNT(qxpu->queued_work) == (unsigned int)qxpu->queued_count;
		rw_unlock(&qxpu->queue_lock);
		if (!all_taken)
			continue;

		struct work *work = get_work(mythr, mythr->id);
		work->device_diff = drv->queued_max_diff < work->work_diff ? drv->queued_max_diff
									   : work->work_diff;
		wr_lock(&qxpu->queue_lock);
		HASH_ADD_INT(qxpu->queued_work, id, work);
		rw_unlock(&qxpu->queue_lock);
	} while (!drv->queue_full(qxpu));
}

struct work *get_queued(struct qxpu_info *qxpu)
{
	struct work *work, *tmp, *found = NULL;

	wr_lock(&qxpu->queue_lock);
	HASH_ITER(hh, qxpu->queued_work, work, tmp)
	{
		if (!work->queued) {
			work->queued = true;
			qxpu->queued_count++;
			found = work;
			break;
		}
	}
	rw_unlock(&qxpu->queue_lock);
	return found;
}

void work_completed(struct qxpu_info *qxpu, struct work *work)
{
	wr_lock(&qxpu->queue_lock);
	if (work->queued)
		qxpu->queued_count--;
	HASH_DEL(qxpu->queued_work, work);
	rw_unlock(&qxpu->queue_lock);
	free_work(work);
}

void drop_unqueued_work(struct thr_info *mythr)
{
	struct qxpu_info *qxpu = mythr->qxpu;
	struct work *work, *tmp;
	int discarded = 0;

	wr_lock(&qxpu->queue_lock);
	HASH_ITER(hh, qxpu->queued_work, work, tmp)
	{
		if (!work->queued) {
			HASH_DEL(qxpu->queued_work, work);
			discard_work(work);
			discarded++;
		}
	}
	rw_unlock(&qxpu->queue_lock);
	if (discarded)
		applog(LOG_LEVEL_DEBUG, "Discarded %d queued work items", discarded);
	qxpu->drv->flush_work(qxpu);
}

// The hash meter is fed about five times a second while hashes come in,
// and at least once per log interval when none do.
bool hashmeter_due(int64_t hashes_done, const struct timeval *since_last)
{
	if (hashes_done && (since_last->tv_sec > 0 || since_last->tv_usec > 200000))
		return true;
	return since_last->tv_sec >= opt_log_interval;
}

// A restart is taken where the loop acts on it, in one step: a flag cleared
// at the top of the loop and tested at its end loses a restart set between
// the test and the next clear, and the chips then run the old block's jobs.
static bool take_work_restart(struct thr_info *thr)
{
	return std::atomic_ref<bool>(thr->work_restart).exchange(false, std::memory_order_relaxed);
}

void hash_queued_work(struct thr_info *mythr)
{
	struct qxpu_info *qxpu = mythr->qxpu;
	struct device_drv *drv = qxpu->drv;
	const int thr_id = mythr->id;
	struct timeval tv_lastupdate;
	int64_t hashes_done = 0;

	// The first meter interval runs from this thread's start, not from
	// 1970, or the first rate would come out as nothing.
	qxtime(&tv_lastupdate);
	while (!__atomic_load_n(&qxpu->shutdown, __ATOMIC_ACQUIRE)) {
		top_up_device_queue(mythr);
		// While the device does not answer, scans are not reports; the
		// thread still counts as inside a scan, so the watchdog judges it.
		if (mythr->unanswered)
			store_shared(mythr->awaiting_work, false);
		else
			thread_reportin(mythr);
		mythr->unanswered = false;
		int64_t hashes = drv->queued_scan(mythr);
		if (!mythr->unanswered)
			thread_reportdone(mythr);
		if (hashes == -1) {
			applog(LOG_LEVEL_ERROR, "%s %d failure, disabling!", drv->name,
			       qxpu->device_id);
			store_shared(qxpu->enable_state, DEVICE_DISABLED);
			dev_error(qxpu, REASON_THREAD_ZERO_HASH);
			mt_disable(mythr, thr_id, drv->thread_enable);
		} else {
			hashes_done += hashes;
		}

		struct timeval now, since_last = tv_lastupdate;
		qxtime(&now);
		subtime(&now, &since_last);
		if (hashmeter_due(hashes_done, &since_last)) {
			hashmeter(thr_id, &since_last, (uint64_t)hashes_done);
			hashes_done = 0;
			copy_time(&tv_lastupdate, &now);
		}

		if (load_shared(mythr->pause) || load_shared(qxpu->enable_state) != DEVICE_ENABLED)
			mt_disable(mythr, thr_id, drv->thread_enable);
		if (take_work_restart(mythr))
			drop_unqueued_work(mythr);
	}
	store_shared(qxpu->enable_state, DEVICE_DISABLED);
}

struct thr_info *get_thread(int thr_id)
{
	struct thr_info *thr = NULL;

	rd_lock(&mining_thr_lock);
	if (thr_id >= 0 && thr_id < mining_threads)
		thr = mining_thr[thr_id];
	rw_unlock(&mining_thr_lock);
	return thr;
}

struct qxpu_info *get_devices(int id)
{
	struct qxpu_info *qxpu = NULL;

	rd_lock(&devices_lock);
	if (id >= 0 && id < total_devices)
		qxpu = devices[id];
	rw_unlock(&devices_lock);
	return qxpu;
}

int dev_from_id(int thr_id)
{
	return get_thread(thr_id)->qxpu->device_id;
}

void reinit_device(struct qxpu_info *qxpu)
{
	qxpu->drv->reinit_device(qxpu);
}

int restart_wait(unsigned int mstime)
{
	struct timespec abstime;
	plat_deadline_ms(&abstime, mstime);

	mutex_lock(&restart_lock);
	int rc = pthread_cond_timedwait(&restart_cond, &restart_lock, &abstime);
	mutex_unlock(&restart_lock);
	return rc;
}
