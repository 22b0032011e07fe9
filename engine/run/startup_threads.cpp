// Start-up, last half: the stage thread, the pool probe, the mining
// threads and the control threads.
#include "engine/run/startup.h"

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/work/staging.h"
#include "engine/run/watchdog.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

#include <pthread.h>
#include <cstdlib>

// Threads that nobody joins (the control threads, and the mining threads,
// which the stop sequence cancels without waiting) are created detached, so
// that a thread that ended leaves nothing behind. Detaching after
// the start would race with a thread that ends at once (its record's
// handle is cleared then).
static int start_detached(struct thr_info *thr, void *(*body)(void *), void *arg)
{
	pthread_attr_t attr;
	int err = pthread_attr_init(&attr);
	if (err)
		return err;
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	err = thr_info_create(thr, &attr, body, arg);
	pthread_attr_destroy(&attr);
	return err;
}

// The stop sequence reads a slot number from the signal's thread.
static void set_slot(int *thr_id, int slot)
{
	__atomic_store_n(thr_id, slot, __ATOMIC_RELEASE);
}

static void start_stage_thread(void)
{
	set_slot(&stage_thr_id, 2);
	struct thr_info *thr = &control_thr[stage_thr_id];
	thr->q = tq_new();
	if (!thr->q)
		quit(1, "Failed to tq_new");
	if (start_detached(thr, stage_thread, thr))
		quit(1, "stage thread create failed");

	getq = tq_new();
	if (!getq)
		quit(1, "Failed to create getq");
	stgd_lock = &getq->mutex;
}

static bool any_pool_alive(void)
{
	gated_rlock(&control_lock);
	bool alive = pools_active;
	gated_runlock(&control_lock);
	return alive;
}

[[noreturn]] static void no_pool_alive(void)
{
	applog(LOG_LEVEL_ERROR, "No servers were found that could be used to get work from.");
	applog(LOG_LEVEL_ERROR,
	       "Please check the details from the list below of the servers you have input");
	applog(LOG_LEVEL_ERROR,
	       "Most likely you have input the wrong URL, forgotten to add a port, or have not set up workers");
	for (int i = 0; i < total_pools; i++) {
		const struct pool *pool = pools[i];
		// The mask says nothing about the password, not even its length.
		applog(LOG_LEVEL_WARNING, "Pool: %d  URL: %s  User: %s  Password: %s",
		       load_shared(pool->pool_no), text_or_empty(pool->rpc_url),
		       text_or_empty(pool->rpc_user), "********");
	}
	// The miner did not run: a supervisor must be able to tell.
	quit(1, "No servers could be used! Exiting.");
}

// Tests every pool on its own thread and waits up to a minute for one to
// answer.
static void probe_pools(void)
{
	for (int i = 0; i < total_pools; i++) {
		struct pool *pool = pools[i];
		set_pool_enabled(pool, POOL_ENABLED);
		store_shared(pool->idle, true);
	}

	applog(LOG_LEVEL_NOTICE, "Probing for an alive pool");
	// A test that cannot start just leaves its pool idle.
	for (int i = 0; i < total_pools; i++)
		start_pool_test(pools[i]);

	for (int i = 0; i < 60; i++) {
		nmsleep(1000);
		if (any_pool_alive())
			return;
	}
	no_pool_alive();
}

static void restart_statistics(void)
{
	mutex_lock(&hash_lock);
	total_mhashes_done = 0;
	for (int i = 0; i < total_devices; i++) {
		devices[i]->total_mhashes = 0;
		devices[i]->rolling = 0;
	}
	qxtime(&total_tv_start);
	total_tv_end = total_tv_start;
	mutex_unlock(&hash_lock);
	get_datestamp(datestamp, sizeof(datestamp), &total_tv_start);
}

// One thread per device thread that its driver agrees to prepare; a
// disabled device's threads start parked.
static void start_mining_threads(void)
{
	int k = 0;
	for (int i = 0; i < total_devices; i++) {
		struct qxpu_info *qxpu = devices[i];
		qxpu->thr = (struct thr_info **)calloc((size_t)qxpu->threads + 1,
						       sizeof(struct thr_info *));
		if (!qxpu->thr)
			quit(1, "Failed to calloc thread list of %s%d", qxpu->drv->name,
			     qxpu->device_id);
		qxpu->status = DEVICE_INIT;

		for (int j = 0; j < qxpu->threads; j++, k++) {
			struct thr_info *thr = mining_thr[k];
			// The stop sequence reads qxpu from the signal's thread.
			wr_lock(&mining_thr_lock);
			thr->id = k;
			thr->qxpu = qxpu;
			thr->device_thread = j;
			rw_unlock(&mining_thr_lock);
			if (!qxpu->drv->thread_prepare(thr))
				continue;
			// Listed before it starts: the hash meter walks the list.
			qxpu->thr[j] = thr;
			if (start_detached(thr, miner_thread, thr))
				quit(1, "thread %d create failed", k);
			if (qxpu->enable_state != DEVICE_DISABLED) {
				applog(LOG_LEVEL_DEBUG, "Pushing sem post to thread %d", k);
				qxsem_post(&thr->sem);
			}
		}
	}
}

static void start_control_threads(api_thread_fn api_thread)
{
	set_slot(&watchpool_thr_id, 3);
	if (start_detached(&control_thr[watchpool_thr_id], pool_side()->watchpool_thread, nullptr))
		quit(1, "watchpool thread create failed");
	set_slot(&watchdog_thr_id, 4);
	if (start_detached(&control_thr[watchdog_thr_id], watchdog_thread, nullptr))
		quit(1, "watchdog thread create failed");
	// The API thread detaches itself.
	set_slot(&api_thr_id, 6);
	if (thr_info_create(&control_thr[api_thr_id], nullptr, api_thread,
			    &control_thr[api_thr_id]))
		quit(1, "API thread create failed");
}

void startup_threads(api_thread_fn api_thread)
{
	start_stage_thread();
	if (!opt_benchmark)
		probe_pools();

	restart_statistics();
	start_mining_threads();

	mutex_lock(&hash_lock);
	qxtime(&total_tv_start);
	total_tv_end = total_tv_start;
	mutex_unlock(&hash_lock);

	start_control_threads(api_thread);
}
