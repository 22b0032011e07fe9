// Engine-wide state shared by every thread: the global locks and condition
// variables, the pool, device and thread arrays, the running totals and
// every setting that the option table writes.
//
// Storage lives in engine/globals.cpp. Locks are statically initialised so
// that tests may use them without start-up; start-up initialises them again
// in its fixed order before any other thread runs, and none is destroyed.
// Counters follow the engine's rule: changed under stats_lock (or the lock
// named beside them), read by displays without a lock.
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include "support/locks.h"

struct pool;
struct qxpu_info;
struct thr_info;
struct thread_q;

// ---- global locks and condition variables (start-up creation order) ----
// Lock order: stats_lock may be taken while hash_lock is held, never the
// other way round.
extern pthread_mutex_t hash_lock;         // hash totals and rates
extern gated_rwlock control_lock;         // current pool, next work id, best share, pools_active
extern pthread_mutex_t stats_lock;        // share counters, hardware errors, last valid work times
extern pthread_mutex_t sharelog_lock;     // the share log stream
extern gated_rwlock ch_lock;              // current block texts and time
extern pthread_mutex_t sshare_lock;       // stratum_shares, pools' pending_shares, swork_id
extern pthread_rwlock_t blk_lock;         // block table and network difficulty
extern pthread_rwlock_t netacc_lock;      // spacing of HTTP requests
extern pthread_rwlock_t mining_thr_lock;  // mining_thr
extern pthread_rwlock_t devices_lock;     // devices, total_devices, quoxel_id_count
extern pthread_mutex_t lp_lock;           // mutex of lp_cond
extern pthread_cond_t lp_cond;            // long-poll and stratum threads waiting for their pool
extern pthread_mutex_t restart_lock;      // mutex of restart_cond
extern pthread_cond_t restart_cond;       // broadcast by every work restart
extern pthread_cond_t gws_cond;           // scheduler waits here, with stgd_lock, for room
extern pthread_mutex_t quit_restart_lock; // one API quit/restart at a time
// The staged-work table's lock: the mutex of getq, set when start-up creates getq.
extern pthread_mutex_t *stgd_lock;
extern struct thread_q *getq;

// ---- program identity ----
extern char packagename[256]; // "quoxel 3.3.1", written by start-up
extern char *opt_kernel_path; // "/usr/local/bin", a "/" appended by start-up

// ---- thread records ----
enum {
	TOTAL_CONTROL_THREADS = 9
};
// control_thr and the slot numbers are written by start-up while the
// signal's thread may already run the stop sequence: they are stored and
// read with atomic operations (control_slot() reads them).
extern struct thr_info *control_thr; // TOTAL_CONTROL_THREADS records
extern int total_control_threads;
extern int gwsched_thr_id;           // 0: the scheduler (main thread)
extern int stage_thr_id;             // 2
extern int watchpool_thr_id;         // 3
extern int watchdog_thr_id;          // 4
extern int api_thr_id;               // 6
extern struct thr_info **mining_thr; // mining_threads pointers, under mining_thr_lock
extern int mining_threads;

// ---- devices (under devices_lock) ----
extern struct qxpu_info **devices;
extern int total_devices;
extern int quoxel_id_count;

// ---- pools ----
// pools is published with a release store after its slot is filled; a
// superseded array is kept alive, so a walker may keep the pointer it read.
extern struct pool **pools;
extern int total_pools;
// A walker that runs beside the API (which adds and removes pools) reads
// the count first, then the array: the array read holds at least that many
// filled slots.
inline int pool_count(void)
{
	return __atomic_load_n(&total_pools, __ATOMIC_ACQUIRE);
}
inline struct pool **pool_slots(void)
{
	return __atomic_load_n(&pools, __ATOMIC_ACQUIRE);
}
// One slot of that array: the API fills a new slot, and a removal moves the
// last pool into the freed one, while the walker reads it.
inline struct pool *pool_slot(struct pool **slots, int index)
{
	return __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
}
extern struct pool *currentpool;    // under control_lock; read through current_pool()
extern struct pool *benchmark_pool; // the pseudo pool of benchmark mode, or nullptr
extern int enabled_pools;           // stats_lock, with each pool's enabled (set_pool_enabled)
extern bool pools_active;           // some pool passed its first test (control_lock)
// Set by start-up and by any pool thread; read by the stop sequence on
// the signal's thread.
extern std::atomic<bool> successful_connect; // some pool answered once

// ---- staged work (under stgd_lock) ----
struct work;
struct block_entry;
extern struct work *staged_work; // uthash table, oldest staging second first
extern int staged_rollable;
// Items that pool requests under way will bring (stgd_lock): the scheduler
// counts them with the staged ones.
extern int staged_coming;

// ---- blocks ----
extern struct block_entry *blocks; // under blk_lock
extern int new_blocks;
extern double current_diff;          // 2^64 until the first block is seen
extern char block_diff[8];           // under blk_lock
extern char *current_hash;           // under ch_lock
extern char *current_fullhash;       // under ch_lock
extern char *current_block;          // key of the first block, set by start-up
extern struct timeval block_timeval; // under ch_lock
extern bool have_longpoll;

// ---- work ----
extern int total_work;      // next work id, under control_lock (write side)
extern int local_work;      // works made locally (rolls, stratum, template)
extern int total_discarded; // works dropped without being mined
extern int work_block;      // block epoch: read with current_work_block()
// The block epoch is raised by whichever thread first sees a new block (or a
// long poll's restart) and read by every thread that stamps or checks work.
inline int current_work_block(void)
{
	return __atomic_load_n(&work_block, __ATOMIC_RELAXED);
}
inline int next_work_block(void)
{
	return __atomic_add_fetch(&work_block, 1, __ATOMIC_RELAXED);
}
extern int swork_id; // stratum request id, under sshare_lock

// ---- share and fetch totals (stats_lock unless noted) ----
extern int total_accepted;
extern int total_rejected;
extern int hw_errors;
extern int total_stale;
extern int total_diff1;
extern double total_diff_accepted;
extern double total_diff_rejected;
extern double total_diff_stale;
extern int found_blocks;
extern unsigned int total_getworks;
extern int total_go;       // times a pool did not provide work fast enough
extern int total_ro;       // remote (submission) failures
extern uint64_t best_diff; // control_lock (write side)
extern char best_share[8]; // best_diff with a unit suffix, "0" at start

// ---- hash totals and times (hash_lock) ----
extern double total_mhashes_done;
extern double total_secs; // 1.0 at start and after a reset
// total_secs is also read where hash_lock is not held (under stats_lock,
// which is never held while hash_lock is taken): it is written, under
// hash_lock, and read outside it only through these.
inline double read_total_secs(void)
{
	return std::atomic_ref<double>(total_secs).load(std::memory_order_relaxed);
}
inline void set_total_secs(double secs)
{
	std::atomic_ref<double>(total_secs).store(secs, std::memory_order_relaxed);
}
extern struct timeval total_tv_start;
extern struct timeval total_tv_end;
extern uint64_t global_hashrate; // hashes per second, sent to pools
extern char datestamp[40];

// ---- settings written by the option table ----
enum pool_strategies {
	STRATEGY_FAILOVER = 0,
	STRATEGY_ROUND_ROBIN = 1,
	STRATEGY_ROTATE = 2,
	STRATEGY_LOAD_BALANCE = 3,
	STRATEGY_BALANCE = 4,
};
enum {
	MAX_DEVICES = 4096
};

struct schedtime {
	bool enable;
	struct tm tm; // only tm_hour and tm_min are used
};

extern char *opt_api_allow;
extern char *opt_api_description; // "quoxel 3.3.1"
extern char *opt_api_groups;
extern bool opt_api_listen;
extern bool opt_api_network;
extern int opt_api_port;  // 4028
extern int pool_strategy; // STRATEGY_FAILOVER
extern bool opt_benchmark;
extern bool devices_enabled[MAX_DEVICES];
extern int opt_devs_enabled;
extern bool opt_display_devs;
extern bool opt_nogpu;
extern bool opt_disable_pool;
extern int opt_expiry; // 120; the API changes it: shared (support/shared.h)
extern bool opt_fail_only;
extern bool opt_fix_protocol;
extern int hotplug_time;     // 5
extern int opt_log_interval; // 5
extern bool opt_lowmem;
extern bool opt_delaynet;
extern bool opt_noadl;
extern bool opt_restart;      // true
extern bool opt_submit_stale; // true
extern bool want_per_device_stats;
extern bool opt_protocol;
extern int opt_queue; // 1; the API changes it: shared (support/shared.h)
extern bool opt_realquiet;
extern bool opt_removedisabled;
extern int opt_rotate_period; // 0
extern int opt_scantime;      // -1; start-up makes it 60; the API changes it: shared
extern struct schedtime schedstart;
extern struct schedtime schedstop;
extern FILE *sharelog_file;
extern int opt_shares; // 0: unlimited
extern char *opt_socks_proxy;
extern bool use_curses; // false
extern bool opt_worktime;
extern char *default_config;
extern int total_urls;
extern int total_users;
extern int total_passes;
extern int total_userpasses;
// A configuration-file pool took "user" or "pass" / "userpass": the two
// forms are not mixed, whichever place they come from.
extern bool file_pool_user_pass;
extern bool file_pool_userpass;
// opt_debug, opt_log_output, opt_quiet and opt_log_level live with the logger
// (support/logging.h); the option table writes them too.
