// Staged work: the table of work ready to be mined, how producers and mining
// threads are paced around it, the staleness rules, and work restarts.
//
// The table (`staged_work`), `staged_rollable`, `getq`, `stgd_lock`,
// `gws_cond` and `work_block` live with the engine's globals; every access to
// the table and its rollable count is made under `stgd_lock`.
#pragma once

struct work;
struct thr_info;
struct pool;

// Adds a work item to the staged table, oldest staging second first; always true.
bool hash_push(struct work *work);

// Stamps the block epoch, tests the item for a new block unless it is
// mandatory, and stages it. The table takes ownership.
void stage_work(struct work *work);

// Blocks until an item that is not stale can be taken; the caller owns it.
struct work *get_work(struct thr_info *thr, int thr_id);

// True when a work item (share false) or a found share (share true) is stale.
bool stale_work(struct work *work, bool share);

// Drops every stale staged item and wakes the scheduler once.
void discard_stale(void);

// Drops every staged item of one pool (no discard counts, no wake-up).
void clear_pool_work(struct pool *pool);

// Work restart: marks the current pool lagging, purges stale work and flags
// every mining thread to drop the work its device has not taken yet.
void restart_threads(void);

// Body of the stage thread (control slot 2): stages what pool tests fetched.
void *stage_thread(void *userdata);
