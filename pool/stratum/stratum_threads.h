// The two threads of every stratum pool: the receive thread keeps the
// connection while the pool is needed, hands the pool's method calls to
// the session, matches answers to shares and reconnects; the send thread
// sends the shares found on the pool's work as "mining.submit" lines.
// Shares awaiting their answer wait in stratum_shares.
#pragma once

#include <stdint.h>
#include <uthash.h>

struct pool;
struct work;

// One share sent (or being sent) and awaiting its answer, keyed by id.
// It belongs to stratum_shares (under sshare_lock) from before its line
// is first sent until its answer arrives or its pool's shares are dropped.
struct stratum_share {
	UT_hash_handle hh;
	struct work *work; // owned
	int id;
	int64_t submit_time;
};

extern struct stratum_share *stratum_shares;

void *stratum_sthread(void *userdata);
// Sends one share (the send thread takes the work), resending while that
// may still reach the pool, or gives it up as stale.
void submit_stratum_share(struct pool *pool, struct work *work);
void *stratum_rthread(void *userdata);

// A line arrived on the pool's connection: an idle pool with a job is
// alive again.
void stratum_resumed(struct pool *pool);
// Whether the pool's connection should be kept.
bool cnx_needed(struct pool *pool);
// Returns once the pool matters (or is removed).
void wait_lpcurrent(struct pool *pool);
// Drops the pool's shares awaiting answers and counts them stale.
void clear_stratum_shares(struct pool *pool);
// Counts count shares of the pool (of difficulty diff in all) stale, with
// the "Lost %d shares" warning: they can no longer reach the pool.
void count_lost_shares(struct pool *pool, int count, double diff);

// The answer to one share: true when it was this pool's tracked share
// (handed to share_result and freed); false leaves the answer untracked.
bool stratum_share_answer(struct pool *pool, int id, void *val, void *res, void *err);
