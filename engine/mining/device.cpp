// Device registration, enabling and numbering, the default driver
// operations, and the fault and hardware-error counters.
#include "engine/mining/device.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <uthash.h>

#include "engine/run/globals.h"
#include "engine/mining/mining.h" // hash_sole_work
#include "engine/stats/stats.h"   // blank_get_statline_before
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"

// Per-driver numbering: the last device_id handed out for each driver name.
// Only add_qxpu touches it, on the main thread during detection.
struct devid_entry {
	// A copy owned by the entry. The hash table keeps a pointer to this key, so it must live as
	// long as the entry does.
	char *name;
	// Starts at 0 through calloc, which is the first device's number; the second device of the
	// same name gets 1.
	int last_id;
	UT_hash_handle hh;
};
// uthash takes a null head as the empty table, and static storage provides it.
static struct devid_entry *devids;

static int next_device_id(const char *name)
{
	struct devid_entry *e;

	HASH_FIND_STR(devids, name, e);
	if (e)
		return ++e->last_id;
	e = static_cast<struct devid_entry *>(calloc(1, sizeof(*e)));
	if (!e || !(e->name = strdup(name)))
		quit(1, "Failed to calloc devid_entry in add_qxpu");
	HASH_ADD_KEYPTR(hh, devids, e->name, strlen(e->name), e);
	return 0;
}

bool add_qxpu(struct qxpu_info *dev)
{
	dev->device_id = next_device_id(dev->drv->name);

	// Readers such as get_devices index the table under the read lock, and realloc may move it, so
	// growth needs the write lock.
	wr_lock(&devices_lock);
	// Two extra slots: one for the new device and one for the null entry that ends the table. The
	// first device thus allocates 2.
	struct qxpu_info **grown = static_cast<struct qxpu_info **>(
		realloc(devices, sizeof(*devices) * (total_devices + 2)));
	if (!grown)
		quit(1, "Failed to realloc devices in add_qxpu");
	devices = grown;
	// stats_lock is taken inside devices_lock here; code that needs both must keep this order, or
	// two threads could deadlock.
	mutex_lock(&stats_lock);
	dev->last_valid_work = time(nullptr);
	mutex_unlock(&stats_lock);
	devices[total_devices++] = dev;
	devices[total_devices] = nullptr;
	rw_unlock(&devices_lock);
	return true;
}

void enable_device(struct qxpu_info *dev)
{
	dev->enable_state = DEVICE_ENABLED;
	wr_lock(&devices_lock);
	// The number is also the table index, so get_devices(quoxel_id) returns this device.
	dev->quoxel_id = quoxel_id_count++;
	devices[dev->quoxel_id] = dev;
	rw_unlock(&devices_lock);
	mining_threads += dev->threads;
	// Must happen before the device's miner_thread runs, which calls thread_init and other
	// operations without a null check.
	fill_device_drv(dev);
	// The mining loop locks this queue as soon as it tops it up, so the lock and the null table
	// head must be ready first.
	rwlock_init(&dev->queue_lock);
	dev->queued_work = nullptr;
	dev->queued_count = 0;
}

void noop_reinit_device(struct qxpu_info *)
{
}
void noop_get_statline(char *, size_t, struct qxpu_info *)
{
}
bool noop_get_stats(struct qxpu_info *)
{
	return true;
}
bool noop_thread_prepare(struct thr_info *)
{
	return true;
}
uint64_t noop_can_limit_work(struct thr_info *)
{
	return 0xffffffff;
}
// True matters: miner_thread treats false as a failed start, records REASON_THREAD_FAIL_INIT and
// skips hash_work.
bool noop_thread_init(struct thr_info *)
{
	return true;
}
bool noop_prepare_work(struct thr_info *, struct work *)
{
	return true;
}
void noop_hw_error(struct thr_info *)
{
}
void noop_thread_shutdown(struct thr_info *)
{
}
void noop_thread_enable(struct thr_info *)
{
}

// Slot and default must have the same function pointer type, so a default with the wrong signature
// doesn't compile.
template <typename Op> static void fill_slot(Op &slot, Op def)
{
	if (!slot)
		slot = def;
}

// Filled slots are left alone, so a second device on the same driver table changes nothing.
// detect, get_extra_fields, sole_scan and queued_scan have no default and stay as the driver set
// them.
void fill_device_drv(struct qxpu_info *dev)
{
	struct device_drv *drv = dev->drv;

	fill_slot(drv->reinit_device, &noop_reinit_device);
	fill_slot(drv->get_statline_before, &blank_get_statline_before);
	fill_slot(drv->get_statline, &noop_get_statline);
	fill_slot(drv->get_stats, &noop_get_stats);
	fill_slot(drv->thread_prepare, &noop_thread_prepare);
	fill_slot(drv->can_limit_work, &noop_can_limit_work);
	fill_slot(drv->thread_init, &noop_thread_init);
	fill_slot(drv->prepare_work, &noop_prepare_work);
	fill_slot(drv->hash_work, &hash_sole_work);
	// One item per pass of the queued loop.
	fill_slot(drv->queue_full, &noop_get_stats);
	fill_slot(drv->flush_work, &noop_reinit_device);
	fill_slot(drv->hw_error, &noop_hw_error);
	fill_slot(drv->thread_shutdown, &noop_thread_shutdown);
	fill_slot(drv->thread_enable, &noop_thread_enable);
	// top_up_device_queue gives each item the smaller of this limit and its work_diff, so a limit
	// left at 0 would make device_diff 0. With 1.0, an item of difficulty 512 gets 1.0.
	if (drv->queued_max_diff == 0)
		drv->queued_max_diff = 1.0;
	if (drv->sole_max_diff == 0)
		drv->sole_max_diff = 1.0;
}

struct device_drv *copy_drv(struct device_drv *drv)
{
	struct device_drv *copy = static_cast<struct device_drv *>(malloc(sizeof(*copy)));
	// quit logs the text at error level, then ends through _quit(1).
	if (!copy)
		quit(1, "Failed to allocate device_drv copy of %s (%s)", drv->name,
		     drv->is_copy ? "copy" : "original");
	// A shallow copy: the name strings stay shared with the source, while slots and limits can
	// then be changed in the copy alone.
	memcpy(copy, drv, sizeof(*copy));
	copy->is_copy = true;
	return copy;
}

// Called by the device's mining thread and by the watchdog at once, so the
// fields change atomically rather than under a lock.
void dev_error(struct qxpu_info *dev, enum dev_reason reason)
{
	__atomic_store_n(&dev->last_not_well, time(nullptr), __ATOMIC_RELAXED);
	__atomic_store_n(&dev->not_well_reason, (int)reason, __ATOMIC_RELAXED);
	// A reason outside the table is still stored as the latest one, but not counted, which keeps
	// the index within reason_counts.
	if ((int)reason >= 0 && (int)reason < DEV_REASON_COUNT)
		__atomic_add_fetch(&dev->reason_counts[reason], 1, __ATOMIC_RELAXED);
}

void inc_hw_errors(struct thr_info *thr)
{
	mutex_lock(&stats_lock);
	hw_errors++;
	thr->qxpu->hw_errors++;
	mutex_unlock(&stats_lock);
	// Called after the unlock, so a driver's hook may take stats_lock itself. The slot must be
	// filled by then, as it isn't checked for null.
	thr->qxpu->drv->hw_error(thr);
}
