// Each pool's ring of idle HTTP transfer handles, so that a handle and its
// connection are used again: handles are made on demand up to a limit and
// freed after five idle minutes, or when the pool is removed. pop_curl_entry and push_curl_entry are
// declared with the other hand-off points in pool/submit.h.
#pragma once

struct pool;
struct work;
struct curl_entry;

// Like pop_curl_entry for a share: waits while the pool's shares hold all
// the handles they may (all but one of the limit), and only while the
// share is fresh; null once it is stale. pop_curl_entry, for the work
// request, never waits.
struct curl_entry *pop_curl_entry_for_share(struct pool *pool, const struct work *share);

// Makes a new entry at the front of the ring; called with state_lock held.
void recruit_curl(struct pool *pool);

// Frees the entries idle for more than 300 seconds, keeping at least one.
void reap_curl(struct pool *pool);

// A removed pool's idle entries are freed, their connections closed; an
// entry in use is freed when it is pushed back.
void close_removed_pool(struct pool *pool);
