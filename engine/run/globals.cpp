// Storage and start values of the engine-wide globals (see globals.h).
#include "engine/run/globals.h"

// Statically initialised so that every lock is usable before start-up
// creates it again in order; none is ever destroyed.
pthread_mutex_t hash_lock = PTHREAD_MUTEX_INITIALIZER;
// The braces fill the mutex first and the rwlock second, the same pair that init_gated sets up
// again.
gated_rwlock control_lock = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_RWLOCK_INITIALIZER};
pthread_mutex_t stats_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sharelog_lock = PTHREAD_MUTEX_INITIALIZER;
gated_rwlock ch_lock = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_RWLOCK_INITIALIZER};
pthread_mutex_t sshare_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_rwlock_t blk_lock = PTHREAD_RWLOCK_INITIALIZER;
pthread_rwlock_t netacc_lock = PTHREAD_RWLOCK_INITIALIZER;
pthread_rwlock_t mining_thr_lock = PTHREAD_RWLOCK_INITIALIZER;
pthread_rwlock_t devices_lock = PTHREAD_RWLOCK_INITIALIZER;
pthread_mutex_t lp_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t lp_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t restart_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t restart_cond = PTHREAD_COND_INITIALIZER;
pthread_cond_t gws_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t quit_restart_lock = PTHREAD_MUTEX_INITIALIZER;
// Null until start_stage_thread creates getq and points this at its mutex, so staged work cannot
// be locked before then.
pthread_mutex_t *stgd_lock;
struct thread_q *getq;

char packagename[256];
char *opt_kernel_path;

// Null until startup_devices publishes the records; cancel_control_thread tests for that, so a
// signal during early start-up cancels nothing.
struct thr_info *control_thr;
int total_control_threads = TOTAL_CONTROL_THREADS;
int gwsched_thr_id;
int stage_thr_id;
int watchpool_thr_id;
int watchdog_thr_id;
int api_thr_id;
// Stays null after mining_threads has been counted, until allocate_mining_threads publishes the
// filled array. Walkers therefore test the pointer as well as the count.
struct thr_info **mining_thr;
int mining_threads;

struct qxpu_info **devices;
int total_devices;
int quoxel_id_count;

struct pool **pools;
int total_pools;
struct pool *currentpool;
struct pool *benchmark_pool;
int enabled_pools;
bool pools_active;
// While false, kill_work and app_restart skip the stop sequence and clean_up prints no summary.
// Benchmark mode sets it without contacting a pool.
std::atomic<bool> successful_connect{false};

struct work *staged_work;
int staged_rollable;
int staged_coming;

struct block_entry *blocks;
int new_blocks;
double current_diff = 18446744073709551616.0; // 2^64: no share is a block yet
char block_diff[8];
char *current_hash;
char *current_fullhash;
char *current_block;
struct timeval block_timeval;
bool have_longpoll;

int total_work;
int local_work;
int total_discarded;
int work_block;
int swork_id;

int total_accepted;
int total_rejected;
int hw_errors;
int total_stale;
int total_diff1;
double total_diff_accepted;
double total_diff_rejected;
double total_diff_stale;
int found_blocks;
unsigned int total_getworks;
int total_go;
int total_ro;
uint64_t best_diff;
char best_share[8] = "0";

double total_mhashes_done;
// Not zero, so a rate divided by it before the first update stays finite.
double total_secs = 1.0;
// Taken again after the pool probe and once more after the mining threads start, so that waiting
// does not count as run time.
struct timeval total_tv_start;
struct timeval total_tv_end;
uint64_t global_hashrate;
char datestamp[40];

char *opt_api_allow;
// Points at a string literal: replace the pointer, but never write through it or free it.
char *opt_api_description = const_cast<char *>("quoxel 3.3.1");
char *opt_api_groups;
bool opt_api_listen;
bool opt_api_network;
int opt_api_port = 4028;
int pool_strategy = STRATEGY_FAILOVER;
bool opt_benchmark;
// Read only when opt_devs_enabled is nonzero. A selected index must exist: with 2 devices,
// choosing 5 ends start-up with an error.
bool devices_enabled[MAX_DEVICES];
int opt_devs_enabled;
bool opt_display_devs;
bool opt_nogpu;
bool opt_disable_pool;
int opt_expiry = 120;
bool opt_fail_only;
bool opt_fix_protocol;
int hotplug_time = 5;
int opt_log_interval = 5;
bool opt_lowmem;
bool opt_delaynet;
bool opt_noadl;
bool opt_restart = true;
bool opt_submit_stale = true;
bool want_per_device_stats;
bool opt_protocol;
int opt_queue = 1;
bool opt_realquiet;
bool opt_removedisabled;
int opt_rotate_period;
// Negative means not set: startup_options turns -1 into 60 but keeps an explicit 0.
int opt_scantime = -1;
struct schedtime schedstart;
struct schedtime schedstop;
FILE *sharelog_file;
int opt_shares;
char *opt_socks_proxy;
bool use_curses;
bool opt_worktime;
char *default_config;
int total_urls;
int total_users;
int total_passes;
int total_userpasses;
bool file_pool_user_pass;
bool file_pool_userpass;
