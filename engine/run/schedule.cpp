// The daily start/stop schedule: the verdict for a local time, and the
// pause and release of the mining threads it decides.
#include "engine/run/schedule.h"

#include <time.h>

#include "engine/mining/device.h"
#include "engine/mining/mining.h"
#include "engine/run/globals.h"
#include "platform/platform.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"
#include "support/threads.h"
#include "support/util.h"

// Set while the schedule holds the mining threads; the watchdog alone
// reads and writes it.
static bool sched_paused;

static int minutes_of(const struct schedtime *at)
{
	return at->tm.tm_hour * 60 + at->tm.tm_min;
}

bool should_run_at(int hour, int minute)
{
	const int now = hour * 60 + minute;

	if (!schedstart.enable && !schedstop.enable)
		return true;
	if (!schedstop.enable) {
		if (now < minutes_of(&schedstart))
			return false;
		schedstart.enable = false; // a start time alone works once
		return true;
	}
	if (!schedstart.enable)
		return now < minutes_of(&schedstop);

	const int start = minutes_of(&schedstart), stop = minutes_of(&schedstop);
	if (start < stop)
		return start <= now && now < stop;
	return now >= start || now < stop;
}

bool should_run(void)
{
	struct timeval now;
	struct tm local;

	qxtime(&now);
	if (!plat_localtime(now.tv_sec, &local))
		return true;
	return should_run_at(local.tm_hour, local.tm_min);
}

bool schedule_paused(void)
{
	return sched_paused;
}

static void pause_mining(void)
{
	rd_lock(&mining_thr_lock);
	for (int i = 0; i < mining_threads; i++)
		store_shared(mining_thr[i]->pause, true); // the mining loop reads it
	rw_unlock(&mining_thr_lock);
}

// Threads of disabled devices stay parked.
static void release_mining(void)
{
	for (int i = 0; i < mining_threads; i++) {
		struct thr_info *thr = get_thread(i);
		if (!thr || !thr->qxpu || load_shared(thr->qxpu->enable_state) == DEVICE_DISABLED)
			continue;
		store_shared(thr->pause, false);
		applog(LOG_LEVEL_DEBUG, "Pushing sem post to thread %d", thr->id);
		qxsem_post(&thr->sem);
	}
}

void apply_schedule(bool run)
{
	if (!sched_paused && !run) {
		applog(LOG_LEVEL_WARNING, "Pausing execution as per stop time %02d:%02d scheduled",
		       schedstop.tm.tm_hour, schedstop.tm.tm_min);
		if (!schedstart.enable) {
			quit(0, "Terminating execution as planned");
		}
		applog(LOG_LEVEL_WARNING, "Will restart execution as scheduled at %02d:%02d",
		       schedstart.tm.tm_hour, schedstart.tm.tm_min);
		sched_paused = true;
		pause_mining();
	} else if (sched_paused && run) {
		applog(LOG_LEVEL_WARNING,
		       "Restarting execution as per start time %02d:%02d scheduled",
		       schedstart.tm.tm_hour, schedstart.tm.tm_min);
		if (schedstop.enable)
			applog(LOG_LEVEL_WARNING, "Will pause execution as scheduled at %02d:%02d",
			       schedstop.tm.tm_hour, schedstop.tm.tm_min);
		sched_paused = false;
		release_mining();
	}
}
