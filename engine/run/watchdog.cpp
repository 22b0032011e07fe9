// The watchdog control thread: its pass and the device verdicts, which
// follow the first mining thread of each device: a thread inside a scan
// that has not reported for more than 120 s makes its device SICK, one
// silent for more than 600 s DEAD; a report in time makes it WELL again.
#include "engine/run/watchdog.h"

#include <pthread.h>
#include <stdio.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/run/schedule.h"
#include "engine/mining/mining.h"
#include "engine/work/staging.h"
#include "engine/stats/stats.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"
#include "support/threads.h"
#include "support/util.h"

// Idle seconds after which a device is judged.
enum {
	sick_idle_secs = 120,
	dead_idle_secs = 600,
	restart_interval_secs = 60,
};

// The thread whose reports stand for the device: its first listed one. A
// thread whose preparation failed leaves its slot empty, so the first slot
// may be empty and a device may have no thread at all.
static struct thr_info *judged_thread(const struct qxpu_info *dev)
{
	if (!dev->thr)
		return nullptr;
	for (int i = 0; i < dev->threads; i++) {
		if (dev->thr[i])
			return dev->thr[i];
	}
	return nullptr;
}

static void restart_device(struct qxpu_info *dev)
{
	if (opt_restart && dev->drv->reinit_device)
		dev->drv->reinit_device(dev);
}

void check_device_health(struct qxpu_info *dev, const struct timeval *now)
{
	if (dev->drv->get_stats)
		dev->drv->get_stats(dev);

	// The mining thread writes its reports and the device's status while
	// this runs: those are shared fields (support/shared.h).
	struct thr_info *thr = judged_thread(dev);
	if (!thr || load_shared(thr->awaiting_work) ||
	    load_shared(dev->enable_state) == DEVICE_DISABLED)
		return;

	char name[64];
	snprintf(name, sizeof(name), "%s%d", dev->drv->name, dev->device_id);
	const long long idle = (long long)now->tv_sec - load_shared(thr->last_report_tv.tv_sec);
	const int status = load_shared(dev->status);

	if (status == DEVICE_WELL && idle > sick_idle_secs) {
		mutex_lock(&hash_lock);
		dev->rolling = 0;
		mutex_unlock(&hash_lock);
		store_shared(thr->rolling, 0.0);
		store_shared(dev->status, DEVICE_SICK);
		applog(LOG_LEVEL_ERROR, "%s: Idle for more than 60 seconds, declaring SICK!", name);
		thr->sick_tv = *now;
		dev_error(dev, REASON_DEV_SICK_IDLE_60);
		if (opt_restart) {
			applog(LOG_LEVEL_ERROR, "%s: Attempting to restart", name);
			restart_device(dev);
		}
	} else if (status != DEVICE_WELL && idle < sick_idle_secs) {
		if (status != DEVICE_INIT)
			applog(LOG_LEVEL_ERROR, "%s: Recovered, declaring WELL!", name);
		store_shared(dev->status, DEVICE_WELL);
		store_shared(dev->last_well, now->tv_sec);
	} else if (status == DEVICE_SICK && idle > dead_idle_secs) {
		store_shared(dev->status, DEVICE_DEAD);
		applog(LOG_LEVEL_ERROR,
		       "%s: Not responded for more than 10 minutes, declaring DEAD!", name);
		thr->sick_tv = *now;
		dev_error(dev, REASON_DEV_DEAD_IDLE_600);
	} else if ((status == DEVICE_SICK || status == DEVICE_DEAD) &&
		   (long long)now->tv_sec - thr->sick_tv.tv_sec > restart_interval_secs) {
		thr->sick_tv = *now;
		restart_device(dev);
	}
}

// One pass; cancellation stays off throughout, so the stop sequence never
// cancels the watchdog while it holds a lock.
static void watchdog_pass(void)
{
	const struct timeval zero = {0, 0};
	struct timeval now;

	discard_stale();
	hashmeter(-1, &zero, 0);
	qxtime(&now);
	apply_schedule(should_run());
	for (int i = 0; i < total_devices; i++) {
		struct qxpu_info *dev = get_devices(i);
		if (dev)
			check_device_health(dev, &now);
	}
}

void *watchdog_thread(void *userdata)
{
	(void)userdata;
	RenameThread("watchdog");

	for (;;) {
		// The sleep is the only place the stop sequence may cancel this
		// thread.
		pthread_testcancel();
		nmsleep(2000);
		pthread_testcancel();

		int oldstate;
		pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldstate);
		watchdog_pass();
		pthread_setcancelstate(oldstate, nullptr);
	}
	return nullptr;
}
