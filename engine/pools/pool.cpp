// Pool records: creation, numbering and priorities, removal, completing a
// pool added at run time, the current pool and the state-flag operations.
#include "engine/pools/pool.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <time.h>

#include "engine/run/globals.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "engine/pools/protocol.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/shared.h"

const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\n";
const char gbt_req[] =
	"{\"id\": 0, \"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
	"[\"coinbasetxn\", \"workid\", \"coinbase/append\"]}]}\n";

// Other threads walk pools without a lock while the API adds and removes
// pools. So the array never moves under a walker: a full array is replaced
// by a larger copy and the old one stays allocated (a walker may still hold
// it, and every slot it holds stays a valid record), and a slot is filled
// before the count that covers it is published. Changes to the array, the
// numbers and the priorities are serialised by pools_write_lock.
//
// Superseded arrays and removed records stay reachable (the slot past an
// array's capacity links the array it replaced; removed records are listed
// in removed_pools), so they are kept on purpose, not lost.
static pthread_mutex_t pools_write_lock = PTHREAD_MUTEX_INITIALIZER;
static int pools_capacity;
static struct pool **removed_pools;
static int total_removed;

static void append_pool(struct pool *pool)
{
	struct pool **slots = pools;

	if (total_pools == pools_capacity) {
		int capacity = pools_capacity ? pools_capacity * 2 : 8;
		struct pool **grown =
			static_cast<struct pool **>(calloc(capacity + 1, sizeof(*grown)));
		if (!grown)
			quit(1, "Failed to malloc pools in add_pool");
		if (total_pools)
			memcpy(grown, pools, sizeof(*grown) * total_pools);
		grown[capacity] = reinterpret_cast<struct pool *>(pools);
		slots = grown;
		pools_capacity = capacity;
	}
	__atomic_store_n(&slots[total_pools], pool, __ATOMIC_RELEASE);
	__atomic_store_n(&pools, slots, __ATOMIC_RELEASE);
	__atomic_store_n(&total_pools, total_pools + 1, __ATOMIC_RELEASE);
}

static void keep_removed(struct pool *pool)
{
	struct pool **grown = static_cast<struct pool **>(
		realloc(removed_pools, sizeof(*grown) * (total_removed + 1)));
	if (!grown)
		quit(1, "Failed to realloc removed pools in remove_pool");
	removed_pools = grown;
	removed_pools[total_removed++] = pool;
}

static void init_gated(gated_rwlock *lock)
{
	mutex_init(&lock->mutex);
	rwlock_init(&lock->rwlock);
}

struct pool *add_pool(void)
{
	struct pool *pool = static_cast<struct pool *>(calloc(1, sizeof(*pool)));
	if (!pool)
		quit(1, "Failed to malloc pool in add_pool");

	mutex_init(&pool->state_lock);
	if (pthread_cond_init(&pool->curl_cond, nullptr))
		quit(1, "Failed to pthread_cond_init in add_pool");
	init_gated(&pool->session_lock);
	mutex_init(&pool->socket_lock);
	pool->sock = PLAT_NO_SOCKET;
	init_gated(&pool->template_lock);
	pool->curl_ring.next = pool->curl_ring.prev = &pool->curl_ring;
	pool->idle_tv.tv_sec = -1;
	pool->rpc_req = getwork_req;
	pool->rpc_proxy = nullptr;

	mutex_lock(&pools_write_lock);
	pool->pool_no = pool->priority = total_pools;
	append_pool(pool);
	mutex_unlock(&pools_write_lock);
	return pool;
}

void remove_pool(struct pool *pool)
{
	mutex_lock(&pools_write_lock);
	int n = total_pools;

	for (int i = 0; i < n; i++) {
		if (pools[i]->priority > pool->priority)
			store_shared(pools[i]->priority, pools[i]->priority - 1);
	}
	// Walkers read slots and pool numbers without a lock: both are
	// stored atomically.
	if (pool->pool_no < n - 1) {
		struct pool *last = pools[n - 1];
		__atomic_store_n(&last->pool_no, pool->pool_no, __ATOMIC_RELAXED);
		__atomic_store_n(&pools[pool->pool_no], last, __ATOMIC_RELEASE);
	}
	// The record stays allocated: its threads see removed and end.
	__atomic_store_n(&pool->pool_no, n, __ATOMIC_RELAXED);
	store_shared(pool->removed, true);
	keep_removed(pool);
	__atomic_store_n(&total_pools, n - 1, __ATOMIC_RELEASE);
	mutex_unlock(&pools_write_lock);
}

void promote_pool(struct pool *pool)
{
	mutex_lock(&pools_write_lock);
	int n = total_pools;
	for (int i = 0; i < n; i++) {
		if (pools[i]->priority < pool->priority)
			store_shared(pools[i]->priority, pools[i]->priority + 1);
	}
	store_shared(pool->priority, 0);
	mutex_unlock(&pools_write_lock);
}

void set_pool_priorities(const int *priority, int count)
{
	mutex_lock(&pools_write_lock);
	for (int i = 0; i < count && i < total_pools; i++)
		store_shared(pools[i]->priority, priority[i]);
	mutex_unlock(&pools_write_lock);
}

// The proxy prefixes of pool URLs and their proxy type codes; the first
// matching prefix wins. Kept here until the HTTP client takes them over.
static const struct {
	const char *prefix;
	int type;
} proxynames[] = {
	{"http:", 0},   {"http0:", 1},   {"socks4:", 4},
	{"socks5:", 5}, {"socks4a:", 6}, {"socks5h:", 7},
};

char *get_proxy(char *url, struct pool *pool)
{
	pool->rpc_proxy = nullptr;
	for (const auto &row : proxynames) {
		size_t len = strlen(row.prefix);
		if (strncmp(url, row.prefix, len) != 0)
			continue;
		char *split = strchr(url, '|');
		if (!split)
			return url;
		*split = '\0';
		pool->rpc_proxy = strdup(url + len);
		if (!pool->rpc_proxy)
			quit(1, "Failed to malloc rpc_proxy");
		pool->rpc_proxytype = row.type;
		return split + 1;
	}
	return url;
}

const char *proxytype(int type)
{
	for (const auto &row : proxynames) {
		if (row.type == type)
			return row.prefix;
	}
	return "invalid";
}

bool add_pool_details(struct pool *pool, bool live, char *url, char *user, char *pass)
{
	pool->rpc_url = get_proxy(url, pool);
	pool->rpc_user = user;
	pool->rpc_pass = pass;

	size_t len = strlen(user) + strlen(pass) + 2;
	pool->rpc_userpass = static_cast<char *>(malloc(len));
	if (!pool->rpc_userpass)
		quit(1, "Failed to malloc userpass");
	snprintf(pool->rpc_userpass, len, "%s:%s", user, pass);

	store_shared(pool->idle, true);
	set_pool_enabled(pool, POOL_ENABLED);

	// Without a thread there is nothing to wait for: the pool stays idle.
	if (start_pool_test(pool) && !live)
		wait_pool_tested(pool);
	if (live)
		return true;
	gated_rlock(&control_lock);
	bool alive = pools_active;
	gated_runlock(&control_lock);
	return alive;
}

static void set_enabled_locked(struct pool *pool, int state)
{
	int was = load_shared(pool->enabled);
	if (was == state)
		return;
	if (was == POOL_ENABLED)
		enabled_pools--;
	else if (state == POOL_ENABLED)
		enabled_pools++;
	store_shared(pool->enabled, state);
}

void set_pool_enabled(struct pool *pool, int state)
{
	mutex_guard hold(&stats_lock);
	set_enabled_locked(pool, state);
}

bool disable_pool_unless_last(struct pool *pool)
{
	mutex_guard hold(&stats_lock);
	if (enabled_pools <= 1)
		return false;
	set_enabled_locked(pool, POOL_DISABLED);
	return true;
}

struct pool *current_pool(void)
{
	gated_rlock(&control_lock);
	struct pool *pool = currentpool;
	gated_runlock(&control_lock);
	return pool;
}

bool pool_tset(struct pool *pool, bool *var)
{
	mutex_lock(&pool->state_lock);
	bool was = load_shared(*var);
	store_shared(*var, true);
	mutex_unlock(&pool->state_lock);
	return was;
}

bool pool_tclear(struct pool *pool, bool *var)
{
	mutex_lock(&pool->state_lock);
	bool was = load_shared(*var);
	store_shared(*var, false);
	mutex_unlock(&pool->state_lock);
	return was;
}

// Guards every pool's thread_users and testing; users_cond is broadcast
// when a thread ends.
static pthread_mutex_t users_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t users_cond = PTHREAD_COND_INITIALIZER;

// A test ends by itself: it is detached, so that a pool removed while its
// test runs, or a run that ends before the watcher's next pass, leaves no
// finished thread behind unjoined.
static void test_ended(struct pool *pool)
{
	mutex_lock(&users_lock);
	store_shared(pool->testing, false);
	pool->thread_users--;
	pthread_cond_broadcast(&users_cond);
	mutex_unlock(&users_lock);
}

static void *pool_test_main(void *arg)
{
	struct pool *pool = static_cast<struct pool *>(arg);

	pool_side()->test_pool_thread(pool);
	test_ended(pool);
	return nullptr;
}

bool start_pool_test(struct pool *pool)
{
	mutex_lock(&users_lock);
	store_shared(pool->testing, true);
	pool->thread_users++;
	mutex_unlock(&users_lock);

	pthread_t thread;
	pthread_attr_t attr;
	bool started = pthread_attr_init(&attr) == 0;
	if (started) {
		pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
		started = pthread_create(&thread, &attr, pool_test_main, pool) == 0;
		pthread_attr_destroy(&attr);
	}
	if (!started)
		test_ended(pool);
	return started;
}

void wait_pool_tested(struct pool *pool)
{
	mutex_lock(&users_lock);
	while (pool->testing)
		pthread_cond_wait(&users_cond, &users_lock);
	mutex_unlock(&users_lock);
}

void pool_thread_started(struct pool *pool)
{
	mutex_lock(&users_lock);
	pool->thread_users++;
	mutex_unlock(&users_lock);
}

void pool_thread_ended(struct pool *pool)
{
	mutex_lock(&users_lock);
	pool->thread_users--;
	pthread_cond_broadcast(&users_cond);
	mutex_unlock(&users_lock);
}

void pool_thread_begin(struct pool *pool, const char *kind)
{
	char name[32];

	pthread_detach(pthread_self());
	snprintf(name, sizeof(name), "%s/%d", kind, load_shared(pool->pool_no));
	RenameThread(name);
}

// Every wait of a pool thread ends on one of these and then sees removed.
static void wake_pool_threads(struct pool *pool)
{
	mutex_lock(&lp_lock);
	pthread_cond_broadcast(&lp_cond);
	mutex_unlock(&lp_lock);

	struct thread_q *q = __atomic_load_n(&pool->stratum_q, __ATOMIC_ACQUIRE);
	if (q)
		tq_freeze(q);

	mutex_lock(&pool->socket_lock);
	if (pool->sock != PLAT_NO_SOCKET)
		plat_shutdown(pool->sock);
	mutex_unlock(&pool->socket_lock);
}

bool wait_pool_released(struct pool *pool, unsigned int timeout_ms)
{
	wake_pool_threads(pool);

	struct timespec deadline;
	plat_deadline_ms(&deadline, timeout_ms);
	mutex_lock(&users_lock);
	int err = 0;
	while (pool->thread_users > 0 && err != ETIMEDOUT)
		err = pthread_cond_timedwait(&users_cond, &users_lock, &deadline);
	bool released = pool->thread_users <= 0;
	mutex_unlock(&users_lock);
	pool_side()->close_removed_pool(pool);
	return released;
}

bool pool_nap(struct pool *pool, unsigned int ms)
{
	struct timespec deadline;
	plat_deadline_ms(&deadline, ms);
	mutex_lock(&lp_lock);
	int err = 0;
	while (!load_shared(pool->removed) && err != ETIMEDOUT)
		err = pthread_cond_timedwait(&lp_cond, &lp_lock, &deadline);
	mutex_unlock(&lp_lock);
	return load_shared(pool->removed);
}
