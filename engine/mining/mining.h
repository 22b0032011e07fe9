// Mining threads: one per device thread. Each parks until released, then runs
// its driver's mining loop. The queued loop moves staged work into the
// device's table of queued work, from which the driver takes work with
// get_queued and gives it back with work_completed.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "support/shared.h"
#include "support/threads.h"

struct work;
struct qxpu_info;

// A thread's last report time: the watchdog reads it without a lock.
inline void store_report_time(struct thr_info *thr, const struct timeval *tv)
{
	store_shared(thr->last_report_tv.tv_sec, tv->tv_sec);
	store_shared(thr->last_report_tv.tv_usec, tv->tv_usec);
}

// Body of a mining thread ("miner/%d"); started by start-up with thr_info_create.
void *miner_thread(void *userdata);

// The queued mining loop (a driver puts it into its hash_work slot).
void hash_queued_work(struct thr_info *mythr);

// The default one-work-at-a-time mining loop.
void hash_sole_work(struct thr_info *mythr);

// The driver claims the oldest queued item it has not taken yet; null if none.
struct work *get_queued(struct qxpu_info *qxpu);

// The driver is done with a claimed item: it leaves the table and is freed.
void work_completed(struct qxpu_info *qxpu, struct work *work);

// Moves staged work into the device's queue until the driver says it is full.
void top_up_device_queue(struct thr_info *mythr);

// After a work restart: drops the items the driver has not taken, then asks
// the driver to flush.
void drop_unqueued_work(struct thr_info *mythr);

// The thread is alive and working (reportin) or done with a scan (reportdone).
void thread_reportin(struct thr_info *thr);
void thread_reportdone(struct thr_info *thr);
// Called by a driver from its scan: the device did not answer it, so the
// scan is no report and the watchdog judges the device from the last one.
void thread_unanswered(struct thr_info *thr);

// Parks the thread on its semaphore until released, then calls thread_enable.
void mt_disable(struct thr_info *mythr, int thr_id, void (*thread_enable)(struct thr_info *));

// Accessors under the read side of mining_thr_lock / devices_lock.
struct thr_info *get_thread(int thr_id);
struct qxpu_info *get_devices(int id);
int dev_from_id(int thr_id);
void reinit_device(struct qxpu_info *qxpu);

// Whether a mining loop feeds the hash meter now, given the hashes it has
// counted and the time since its last call.
bool hashmeter_due(int64_t hashes_done, const struct timeval *since_last);

// Waits up to mstime ms for a work restart; 0 when woken by one.
int restart_wait(unsigned int mstime);
