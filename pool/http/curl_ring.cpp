// The HTTP handle ring of a pool: an intrusive circular list under the
// pool's state_lock. New entries go to the front, returned ones to the
// back, takers take from the front, so the front entry has been idle
// longest. Share submissions may hold all but one of the pool's handle
// limit and wait on curl_cond beyond it; the last handle is kept for the
// scheduler's work request, which so never waits behind submissions that
// retry a pool that has stopped answering.
#include "pool/http/curl_ring.h"

#include <curl/curl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "pool/http/http_lib.h"
#include "engine/pools/pool.h"
#include "pool/submit.h"
#include "platform/platform.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

static struct curl_entry *entry_of(struct list_links *node)
{
	return reinterpret_cast<struct curl_entry *>(reinterpret_cast<char *>(node) -
						     offsetof(struct curl_entry, node));
}

static void link_front(struct list_links *head, struct list_links *node)
{
	node->next = head->next;
	node->prev = head;
	head->next->prev = node;
	head->next = node;
}

static void link_back(struct list_links *head, struct list_links *node)
{
	node->prev = head->prev;
	node->next = head;
	head->prev->next = node;
	head->prev = node;
}

static void unlink_node(struct list_links *node)
{
	node->prev->next = node->next;
	node->next->prev = node->prev;
	node->next = node->prev = nullptr;
}

static bool ring_empty(const struct pool *pool)
{
	return pool->curl_ring.next == &pool->curl_ring;
}

static int handle_limit(void)
{
	return opt_delaynet ? 5 : 2 * (mining_threads + load_shared(opt_queue));
}

void recruit_curl(struct pool *pool)
{
	struct curl_entry *ce = static_cast<struct curl_entry *>(calloc(1, sizeof(*ce)));
	if (!ce)
		quit(1, "Failed to calloc in recruit_curl");
	http_use use;
	if (!use.ok()) {
		// The process is ending; this taker has nothing left to do.
		for (;;)
			pause();
	}
	ce->curl = curl_easy_init();
	if (!ce->curl)
		quit(1, "Failed to init in recruit_curl");
	link_front(&pool->curl_ring, &ce->node);
	pool->curl_count++;
}

// What share submissions may hold at once: all of the limit but the work
// request's handle.
static int share_limit(void)
{
	int limit = handle_limit();
	return limit > 1 ? limit - 1 : 1;
}

// Waits a second at most for a share's handle to be returned, so that the
// share's staleness is tested with the ring unlocked; false once it is stale.
static bool wait_for_entry(struct pool *pool, const struct work *share)
{
	struct timespec until;
	plat_deadline_ms(&until, 1000);
	pthread_cond_timedwait(&pool->curl_cond, &pool->state_lock, &until);
	mutex_unlock(&pool->state_lock);
	bool stale = stale_work(const_cast<struct work *>(share), true);
	mutex_lock(&pool->state_lock);
	return !stale;
}

// An idle entry, or a new one when none is idle; a share first waits for
// room among the shares' entries.
static struct curl_entry *take_entry(struct pool *pool, const struct work *share)
{
	bool recruited = false;

	mutex_lock(&pool->state_lock);
	while (share && pool->curl_shares >= share_limit()) {
		if (!wait_for_entry(pool, share)) {
			mutex_unlock(&pool->state_lock);
			return nullptr;
		}
	}
	if (ring_empty(pool)) {
		recruit_curl(pool);
		recruited = true;
	}
	struct curl_entry *ce = entry_of(pool->curl_ring.next);
	unlink_node(&ce->node);
	ce->for_share = share != nullptr;
	if (share)
		pool->curl_shares++;
	mutex_unlock(&pool->state_lock);
	if (recruited)
		applog(LOG_LEVEL_DEBUG, "Recruited curl for pool %d", load_shared(pool->pool_no));
	return ce;
}

struct curl_entry *pop_curl_entry(struct pool *pool)
{
	return take_entry(pool, nullptr);
}

struct curl_entry *pop_curl_entry_for_share(struct pool *pool, const struct work *share)
{
	return take_entry(pool, share);
}

// Closes the handle (and its connection to the pool) and frees the entry;
// called with state_lock held.
static void close_entry(struct pool *pool, struct curl_entry *ce)
{
	http_use use;
	if (use.ok())
		curl_easy_cleanup(ce->curl);
	free(ce);
	pool->curl_count--;
}

void push_curl_entry(struct curl_entry *ce, struct pool *pool)
{
	mutex_lock(&pool->state_lock);
	if (ce->for_share) {
		ce->for_share = false;
		pool->curl_shares--;
	}
	// Nothing takes a removed pool's handles again.
	if (load_shared(pool->removed)) {
		close_entry(pool, ce);
		pthread_cond_broadcast(&pool->curl_cond);
		mutex_unlock(&pool->state_lock);
		return;
	}
	link_back(&pool->curl_ring, &ce->node);
	qxtime(&ce->last_used_tv);
	pthread_cond_broadcast(&pool->curl_cond);
	mutex_unlock(&pool->state_lock);
}

void reap_curl(struct pool *pool)
{
	struct timeval now;
	int reaped = 0;

	qxtime(&now);
	mutex_lock(&pool->state_lock);
	struct list_links *node = pool->curl_ring.next;
	while (node != &pool->curl_ring && pool->curl_count > 1) {
		struct list_links *next = node->next;
		struct curl_entry *ce = entry_of(node);
		if (now.tv_sec - ce->last_used_tv.tv_sec > 300) {
			unlink_node(node);
			close_entry(pool, ce);
			reaped++;
		}
		node = next;
	}
	mutex_unlock(&pool->state_lock);
	if (reaped)
		applog(LOG_LEVEL_DEBUG, "Reaped %d curl%s from pool %d", reaped,
		       reaped == 1 ? "" : "s", load_shared(pool->pool_no));
}

void close_removed_pool(struct pool *pool)
{
	mutex_lock(&pool->state_lock);
	while (!ring_empty(pool)) {
		struct curl_entry *ce = entry_of(pool->curl_ring.next);
		unlink_node(&ce->node);
		close_entry(pool, ce);
	}
	mutex_unlock(&pool->state_lock);
}
