// Device records and the driver interface: the table of operations a driver
// gives the engine, the record of one mining device, the enabled, health and
// fault-reason values, registration and numbering of devices, the default
// operations, and fault and hardware-error counting.
//
// Drivers create their device records (zero-filled) and register them with
// add_qxpu; start-up enables them. Records and driver tables are never freed.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "engine/stats/wait_stats.h"

struct api_field;
struct thr_info;
struct work;

enum device_enable {
	DEVICE_ENABLED = 0,
	DEVICE_DISABLED = 1,
};

enum device_status {
	DEVICE_WELL = 0,
	DEVICE_SICK = 1,
	DEVICE_DEAD = 2,
	DEVICE_INIT = 4,
};

enum dev_reason {
	REASON_THREAD_FAIL_INIT = 0,
	REASON_THREAD_ZERO_HASH = 1,
	REASON_THREAD_FAIL_QUEUE = 2,
	REASON_DEV_SICK_IDLE_60 = 3,
	REASON_DEV_DEAD_IDLE_600 = 4,
	REASON_DEV_NOSTART = 5,
	REASON_DEV_OVER_HEAT = 6,
	REASON_DEV_THERMAL_CUTOFF = 7,
	REASON_DEV_COMMS_ERROR = 8,
	REASON_DEV_THROTTLE = 9,
};
enum {
	DEV_REASON_COUNT = 10
};

enum driver_kind {
	DRIVER_BITFURY = 5,
};

struct qxpu_info;

struct device_drv {
	enum driver_kind drv_id;
	const char *driver_name; // "bitfury"
	const char *name;        // "BITFURY"

	// Operations in slot order; fill_device_drv fills the empty ones that
	// have a default.
	void (*detect)(void);
	void (*reinit_device)(struct qxpu_info *);
	// Status-line hooks append to buf, which holds bufsiz bytes.
	void (*get_statline_before)(char *buf, size_t bufsiz, struct qxpu_info *);
	void (*get_statline)(char *buf, size_t bufsiz, struct qxpu_info *);
	struct api_field *(*get_extra_fields)(struct qxpu_info *);
	bool (*get_stats)(struct qxpu_info *);
	bool (*thread_prepare)(struct thr_info *);
	uint64_t (*can_limit_work)(struct thr_info *);
	bool (*thread_init)(struct thr_info *);
	bool (*prepare_work)(struct thr_info *, struct work *);
	void (*hash_work)(struct thr_info *);
	int64_t (*sole_scan)(struct thr_info *, struct work *, int64_t);
	int64_t (*queued_scan)(struct thr_info *);
	bool (*queue_full)(struct qxpu_info *);
	void (*flush_work)(struct qxpu_info *);
	void (*hw_error)(struct thr_info *);
	void (*thread_shutdown)(struct thr_info *);
	void (*thread_enable)(struct thr_info *);

	bool is_copy;
	double queued_max_diff; // 0 becomes 1.0 when filled
	double sole_max_diff;   // 0 becomes 1.0 when filled
};

struct qxpu_info {
	int quoxel_id; // index in devices after enabling (devices_lock)
	struct device_drv *drv;
	int device_id; // number among devices of the same driver name
	char *model;
	char *device_path;
	int chip_count;
	int enable_state;     // device_enable
	int accepted;         // stats_lock
	int rejected;         // stats_lock
	int hw_errors;        // stats_lock
	double rolling;       // MH/s, hash_lock
	double total_mhashes; // hash_lock
	double utility;
	int status; // device_status
	char init_datestamp[40];
	struct timeval last_statline_tv;
	int threads;
	struct thr_info **thr; // threads entries, then a null entry
	int64_t max_hashes;
	char *kernel;
	bool new_work;
	int cutoff_temp;
	int diff1;            // stats_lock
	double diff_accepted; // stats_lock
	double diff_rejected; // stats_lock
	int last_share_pool;
	time_t last_share_pool_time;
	double last_share_diff;
	time_t last_valid_work; // stats_lock
	time_t last_well;
	time_t last_not_well;                // dev_error
	int not_well_reason;                 // dev_error
	int reason_counts[DEV_REASON_COUNT]; // dev_error, atomic increments
	struct wait_stats fetch_wait;
	pthread_rwlock_t queue_lock; // guards queued_work and queued_count
	struct work *queued_work;    // uthash table keyed by work id, insertion order
	int queued_count;            // items the driver has taken
	bool shutdown; // set by the stop sequence, read by the mining loop: atomic operations only
	struct timeval start_tv; // never set: elapsed times fall back to total_secs
};

// Registers a device found by a driver's detect; always true.
bool add_qxpu(struct qxpu_info *dev);
// Numbers and enables a device, fills its driver's empty operations.
void enable_device(struct qxpu_info *dev);
void fill_device_drv(struct qxpu_info *dev);
struct device_drv *copy_drv(struct device_drv *drv);
void dev_error(struct qxpu_info *dev, enum dev_reason reason);
void inc_hw_errors(struct thr_info *thr);

// The default operations.
void noop_reinit_device(struct qxpu_info *dev);
void noop_get_statline(char *buf, size_t bufsiz, struct qxpu_info *dev);
bool noop_get_stats(struct qxpu_info *dev);
bool noop_thread_prepare(struct thr_info *thr);
uint64_t noop_can_limit_work(struct thr_info *thr);
bool noop_thread_init(struct thr_info *thr);
bool noop_prepare_work(struct thr_info *thr, struct work *w);
void noop_hw_error(struct thr_info *thr);
void noop_thread_shutdown(struct thr_info *thr);
void noop_thread_enable(struct thr_info *thr);
// The other two defaults live with their Parts: blank_get_statline_before
// (engine/stats.h) and hash_sole_work (engine/mining.h).
