// Start-up, devices and pools: control thread records, detection, the
// device list, enabling the selected devices, the pool and credential
// checks and the mining thread records.
#include "engine/run/startup.h"

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

#include <cstdio>
#include <cstdlib>

// Seconds that a fresh wait statistic reports as its shortest wait until
// the first real one comes in.
static const long unset_min_wait_secs = 99999999;

static void list_devices(void)
{
	applog(LOG_LEVEL_ERROR, "Devices detected:");
	for (int i = 0; i < total_devices; i++) {
		const struct qxpu_info *qxpu = devices[i];
		const struct device_drv *drv = qxpu->drv;
		if (qxpu->model)
			applog(LOG_LEVEL_ERROR, " %2d. %s %d: %s (driver: %s)", i, drv->name,
			       qxpu->device_id, qxpu->model, drv->driver_name);
		else
			applog(LOG_LEVEL_ERROR, " %2d. %s %d (driver: %s)", i, drv->name,
			       qxpu->device_id, drv->driver_name);
	}
	quit(0, "%d devices listed", total_devices);
}

// Enables the devices that "--device" selected (all without it). The
// unselected ones stay numbered, disabled, unless "--remove-disabled".
static void enable_selected_devices(void)
{
	int registered = total_devices;
	mining_threads = 0;

	if (!opt_devs_enabled) {
		for (int i = 0; i < registered; i++)
			enable_device(devices[i]);
	} else {
		for (int i = 0; i < MAX_DEVICES; i++) {
			if (devices_enabled[i]) {
				if (i >= registered)
					quit(1,
					     "Command line options set a device that doesn't exist");
				enable_device(devices[i]);
			} else if (i < registered) {
				if (!opt_removedisabled)
					enable_device(devices[i]);
				devices[i]->enable_state = DEVICE_DISABLED;
			}
		}
	}
	total_devices = quoxel_id_count;
}

void startup_devices(struct device_drv *const drivers[], int driver_count)
{
	struct thr_info *records =
		(struct thr_info *)calloc(TOTAL_CONTROL_THREADS, sizeof(struct thr_info));
	if (!records)
		quit(1, "Failed to calloc control_thr");
	// A signal's stop sequence may read the records from now on.
	__atomic_store_n(&control_thr, records, __ATOMIC_RELEASE);
	total_control_threads = TOTAL_CONTROL_THREADS;
	gwsched_thr_id = 0;

	for (int i = 0; i < driver_count; i++)
		drivers[i]->detect();
	if (opt_display_devs)
		list_devices();

	enable_selected_devices();
	if (!total_devices)
		quit(1, "All devices disabled, cannot mine!");
	for (int i = 0; i < total_devices; i++)
		devices[i]->fetch_wait.min_wait.tv_sec = unset_min_wait_secs;
}

static void check_credentials(struct pool *pool)
{
	pool->fetch_wait.min_wait.tv_sec = unset_min_wait_secs;
	pool->stats.min_wait.tv_sec = unset_min_wait_secs;
	if (pool->rpc_userpass)
		return;
	if (!pool->rpc_user || !pool->rpc_pass)
		quit(1, "No login credentials supplied for pool %u %s",
		     (unsigned)load_shared(pool->pool_no), text_or_empty(pool->rpc_url));
	if (asprintf(&pool->rpc_userpass, "%s:%s", pool->rpc_user, pool->rpc_pass) < 0) {
		pool->rpc_userpass = nullptr;
		quit(1, "Failed to malloc userpass");
	}
}

// Under mining_thr_lock: a signal's stop sequence may already walk the
// array from another thread.
static void allocate_mining_threads(void)
{
	// calloc of nothing may answer null, which is not a failure here.
	size_t count = mining_threads > 0 ? (size_t)mining_threads : 1;
	struct thr_info **records = (struct thr_info **)calloc(count, sizeof(struct thr_info *));
	if (!records)
		quit(1, "Failed to calloc mining_thr");
	for (int i = 0; i < mining_threads; i++) {
		records[i] = (struct thr_info *)calloc(1, sizeof(struct thr_info));
		if (!records[i])
			quit(1, "Failed to calloc mining_thr[%d]", i);
	}
	wr_lock(&mining_thr_lock);
	mining_thr = records;
	rw_unlock(&mining_thr_lock);
}

void startup_pools(void)
{
	if (!total_pools) {
		applog(LOG_LEVEL_WARNING, "Need to specify at least one pool server.");
		quit(1, "Pool setup failed");
	}
	for (int i = 0; i < total_pools; i++)
		check_credentials(pools[i]);

	currentpool = pools[0];
	allocate_mining_threads();
}
