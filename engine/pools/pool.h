// Pool records and pool state: everything the miner knows about one
// configured pool (number, priority, URL and credentials, state flags,
// protocol, HTTP handle ring, stratum session and job, block template,
// counters), the statistics records inside it, the enabled values, the
// test-and-set flag operations, numbering and priorities.
//
// Records are created by add_pool and never freed; removing a pool only
// takes it out of the pools array (engine/run/globals.h). The record holds
// the protocols' state as plain data; what the engine does with a pool
// goes through its protocol's table (engine/pools/protocol.h).
#pragma once

#include <curl/curl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "engine/stats/wait_stats.h"
#include "support/locks.h"
#include "support/repeat_gate.h"
#include "support/retry_spacing.h"

struct thread_q;

// Links of an intrusive circular doubly-linked list; an empty head points
// to itself both ways.
struct list_links {
	struct list_links *next;
	struct list_links *prev;
};

// One pooled HTTP transfer handle of a pool.
struct curl_entry {
	CURL *curl;
	struct list_links node;      // in the pool's curl_ring while idle
	struct timeval last_used_tv; // zero for a new handle
	bool for_share;              // lent to a share submission (state_lock)
};

// The current stratum job of a pool; texts and branches owned by the job.
struct stratum_job {
	char *job_id;
	char *prev_hash;
	char *coinbase1;
	char *coinbase2;
	char **merkle;
	char *bbversion;
	char *nbit;
	char *ntime;
	bool clean;
	int coinbase1_len;
	int coinbase2_len;
	int coinbase_len;
	int header_len;
	int merkle_count;
	double diff;
};

// Every field changes under stats_lock, which the API holds while it
// copies them; wait_avg is also read by staging without it (a shared field).
struct pool_stats {
	uint32_t calls;
	uint32_t attempts;
	struct timeval total_wait;
	struct timeval max_wait;
	struct timeval min_wait;
	double wait_avg;
	bool had_roll_time;
	bool can_roll;
	bool had_expire;
	uint32_t roll_time;
	double min_diff;
	double max_diff;
	double last_diff;
	uint32_t min_diff_count;
	uint32_t max_diff_count;
	uint64_t times_sent;
	uint64_t bytes_sent;
	uint64_t net_bytes_sent;
	uint64_t times_received;
	uint64_t bytes_received;
	uint64_t net_bytes_received;
};

enum pool_enable {
	POOL_DISABLED = 0,
	POOL_ENABLED = 1,
	POOL_REJECTING = 2,
};

// Fields that threads read without a lock are shared fields
// (support/shared.h): the number and priority (changed under the pool
// table's write lock), the state flags (changed under state_lock), enabled,
// removed, probed, testing, the kind of pool (has_stratum, has_gbt), the
// stratum connection flags, the long-poll path and URL and the idle and
// decode times.
struct pool {
	int pool_no;
	int priority;         // 0 is the highest
	int accepted;         // stats_lock
	int rejected;         // stats_lock
	int seq_rejects;      // stats_lock
	int seq_getfails;     // its getwork fetch only (one at a time)
	int solved;           // stats_lock
	int diff1;            // stats_lock
	double diff_accepted; // stats_lock
	double diff_rejected; // stats_lock
	double diff_stale;    // stats_lock
	bool submit_fail;     // state_lock
	bool idle;            // state_lock
	bool lagging;         // state_lock
	bool probed;
	int enabled; // pool_enable; stats_lock, with enabled_pools (set_pool_enabled)
	bool submit_old;
	bool removed;
	int thread_users; // users_lock: its own threads still running (pool_thread_started)
	bool lp_started;
	char *lp_path;
	char *lp_url;
	unsigned int getworks;        // stats_lock
	unsigned int stale_shares;    // stats_lock
	unsigned int discarded_work;  // stats_lock
	unsigned int get_failures;    // stats_lock
	unsigned int remote_failures; // stats_lock
	struct timeval idle_tv;       // seconds -1 at creation
	double utility;               // stats_lock (the pool watcher re-bases it)
	int last_diff1;               // stats_lock
	int balance_shares;           // stats_lock
	const char *rpc_req;          // getwork_req, or gbt_req once templates are known
	// URL, credentials and proxy are set while the pool is made, before
	// its test starts, and then only read.
	char *rpc_url;
	char *rpc_userpass;
	char *rpc_user;
	char *rpc_pass;
	int rpc_proxytype;
	char *rpc_proxy;
	pthread_mutex_t state_lock; // the four state flags and the handle ring
	gated_rwlock session_lock;  // stratum session and job
	pthread_t lp_thread;
	bool testing;                 // users_lock: its test thread runs (start_pool_test)
	int curl_count;               // state_lock
	int curl_shares;              // state_lock: entries lent to share submissions
	pthread_cond_t curl_cond;     // with state_lock: a handle was returned
	struct list_links curl_ring;  // state_lock: idle curl_entry records
	time_t last_share_time;       // stats_lock
	double last_share_diff;       // stats_lock
	uint64_t best_diff;           // control_lock (write side), as the global best share
	struct wait_stats fetch_wait; // stats_lock
	struct pool_stats stats;

	// The scheduler's getwork fetch of the pool: under way, and the
	// monotonic time before which a failed one is not tried again.
	// Changed under stgd_lock, read as shared fields.
	bool getwork_fetching;
	int64_t getwork_after_ms;

	// stratum connection (socket_lock) and session (session_lock)
	char *stratum_url; // session_lock: a reconnect replaces it while the API reads
	char *stratum_port;
	struct addrinfo stratum_hints;
	int sock;         // -1 = none; closed only by the pool's reader thread
	char *sockbuf;    // line buffer, reader thread only; survives reconnections
	int sockbuf_size; // bytes allocated
	int sockbuf_len;  // bytes held (a pool may send NUL bytes)
	char *stratum_host;
	// The address the session was first started at (reader thread): a
	// reconnect request moves stratum_host and stratum_port away from it,
	// and a pool that cannot be reached there comes back to it.
	char *conf_stratum_host;
	char *conf_stratum_port;
	long long reconnect_ms; // reader thread: when a reconnect request was last followed
	// Reader thread: the drops of connections that did not hold and the
	// wait they earn, and the lines such drops repeat.
	struct retry_spacing cnx_spacing;
	struct repeat_gate drop_gate;
	struct repeat_gate long_line_gate;
	// Dropped too often in a row: the pool stays idle (the strategies pass
	// it over) until a connection holds again. Set and cleared by the
	// reader thread, read by pool tests.
	bool cnx_down;
	char *nonce1;
	int nonce1_len;
	uint32_t nonce2_counter;
	int n2size;
	char *sessionid;
	bool has_stratum;
	bool stratum_active;
	bool stratum_init; // state_lock
	bool stratum_notify;
	struct stratum_job job;
	pthread_t sthread;
	pthread_t rthread;
	pthread_mutex_t socket_lock;
	struct thread_q *stratum_q;
	int pending_shares; // sshare_lock

	// block template (template_lock)
	bool has_gbt;
	gated_rwlock template_lock;
	unsigned char previousblockhash[32];
	unsigned char gbt_target[32];
	char *coinbasetxn;
	char *longpollid;
	char *workid;
	int expires;
	unsigned char gbt_version[4];
	unsigned char curtime[4];
	unsigned char gbt_bits[4];
	unsigned char *gbt_coinbase;
	unsigned char *txn_hashes;
	int txn_count;
	int gbt_coinbase_len;
	struct timeval last_decode_tv;
};

// Work request bodies: every new pool starts with getwork_req.
extern const char getwork_req[];
extern const char gbt_req[];

// A new disabled pool with the next number and the lowest priority; a
// pool's number and priority change under the pool table's lock.
struct pool *add_pool(void);
// Takes a pool out of pools, renumbering the last one into its slot.
void remove_pool(struct pool *pool);
// Gives the pool priority 0; the pools that ranked above it move down one,
// so the priorities stay a permutation.
void promote_pool(struct pool *pool);
// Gives pools[i] the priority priority[i], for i below count (at most
// total_pools); the caller makes them a permutation.
void set_pool_priorities(const int *priority, int count);
// Completes a pool added at run time and starts its test. Takes over
// url, user and pass.
bool add_pool_details(struct pool *pool, bool live, char *url, char *user, char *pass);
struct pool *current_pool(void);

// A pool's enabled state changes together with enabled_pools, so that the
// count stays the number of POOL_ENABLED pools; both under stats_lock.
void set_pool_enabled(struct pool *pool, int state);
// Disables the pool unless it would leave no pool enabled (enabled_pools
// 1 or less): false then, and nothing changed.
bool disable_pool_unless_last(struct pool *pool);

// Tests the pool on a thread of its own, counted among the pool's threads
// and detached (nothing joins it); testing is set until the test ends.
// False when no thread could be started.
bool start_pool_test(struct pool *pool);
// Waits until a test of the pool started before has ended.
void wait_pool_tested(struct pool *pool);

// Splits a proxy written in front of a URL ("socks5:host:port|url") into
// the pool's rpc_proxy and rpc_proxytype and answers the URL proper, which
// lies inside url; without a prefix and "|" the URL comes back unchanged.
char *get_proxy(char *url, struct pool *pool);
// The prefix of a proxy type code ("http:" for 0), "invalid" for others.
const char *proxytype(int type);

// Set or clear one of the pool's state flags under state_lock; both answer
// the previous value.
bool pool_tset(struct pool *pool, bool *var);
bool pool_tclear(struct pool *pool, bool *var);

// The pool's own threads (stratum receive and send, long poll) are counted
// from their creation to their end, so that removing the pool can wait
// until none of them uses it any more. The creator counts a thread in
// before it creates it; the thread counts itself out as it returns (a
// pool_thread_guard at the top of its body does that).
void pool_thread_started(struct pool *pool);
void pool_thread_ended(struct pool *pool);
// The first step of such a thread: it detaches itself (nothing joins it)
// and takes the name "<kind>/<pool number>".
void pool_thread_begin(struct pool *pool, const char *kind);

struct pool_thread_guard {
	struct pool *pool;
	explicit pool_thread_guard(struct pool *p) : pool(p)
	{
	}
	~pool_thread_guard()
	{
		pool_thread_ended(pool);
	}
	pool_thread_guard(const pool_thread_guard &) = delete;
	pool_thread_guard &operator=(const pool_thread_guard &) = delete;
};

// After remove_pool: wakes the pool's threads (the long-poll and stratum
// waits, the send queue, the stratum socket) and waits up to timeout_ms
// for all of them (its test too) to end, then has the pool side close the
// pool's idle HTTP handles. False when some still run then; they end by
// themselves and close what they hold.
bool wait_pool_released(struct pool *pool, unsigned int timeout_ms);
// A pool thread's pause: sleeps ms, less when the pool is removed
// meanwhile (the removal wakes it); true when the pool is removed.
bool pool_nap(struct pool *pool, unsigned int ms);
