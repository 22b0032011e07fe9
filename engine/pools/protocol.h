// What the engine asks of a pool protocol, and of the pool side as a whole.
// A pool protocol (getwork, block template, stratum) is a table of
// operations, the way a device driver is a device_drv: the engine calls the
// table of a pool or of a work item and never asks which protocol it is.
// The pool side fills the tables; main hands the engine its pool_services
// before start-up, as it hands in the drivers.
#pragma once

#include <jansson.h>

struct pool;
struct work;

struct pool_protocol {
	const char *name;

	// Each item is one request to the pool (rather than made by the miner
	// from a job or template the pool sent): the scheduler keeps an item
	// in hand per mining thread and watches the pool lag, and a switch to
	// a pool of another kind keeps the old pool's items.
	bool fetched;
	// Its items may be rolled into clones while staged.
	bool clonable;
	// The pool tells of new blocks itself, so the block detector says
	// nothing of them.
	bool announces_blocks;
	// Put in front of the long-poll messages of its work ("GBT ").
	const char *label;

	// The pool may hand out work (the strategies' test; idle and
	// disabled pools are passed over before it is asked).
	bool (*usable)(const struct pool *pool);
	// The pool can give an item right now.
	bool (*ready)(const struct pool *pool);
	// One item of the pool into work, staged or handed to a fetch of its
	// own: true when work was taken; false leaves it with the caller.
	// ts and max_staged are the counts of the scheduler's pass.
	bool (*produce)(struct work *work, struct pool *pool, int ts, int max_staged);
	// A request for an item is under way, which the scheduler waits for
	// while work is staged.
	bool (*busy)(const struct pool *pool);
	// Waits, 5 seconds at most, until the pool may give an item.
	void (*wait)(const struct pool *pool);
	// Staged work the pool's own later news made worthless (a replaced
	// job); null when only the block and the expiry decide.
	bool (*work_stale)(const struct work *work);

	// Hands a found share over; the copy is the protocol's from then on.
	void (*submit)(struct work *copy);
	// A share's answer: accepted or not; the reason of a reject given
	// apart from the error (may be null); for a protocol that gives it
	// inside the error, the reason found there (may be null; the
	// operation itself may be null).
	bool (*accepted)(const json_t *res);
	json_t *(*reject_reason)(json_t *val, json_t *res);
	json_t *(*error_reason)(json_t *err);
};

// The pool side as the engine reaches it; every operation is set.
struct pool_services {
	// The protocol of a pool (its kind now) and of a work item (the kind
	// it was made by).
	const struct pool_protocol *(*pool_protocol)(const struct pool *pool);
	const struct pool_protocol *(*work_protocol)(const struct work *work);
	// The HTTP library's process-wide start and clean-up.
	void (*http_init)(void);
	void (*http_cleanup)(void);
	// Records a pool URL's host and port; true (and the pool a stratum
	// pool holding its own copy of url) for a stratum URL.
	bool (*detect_stratum)(struct pool *pool, char *url);
	// Thread bodies: one test of a pool (the argument), and the pool
	// watcher control thread.
	void *(*test_pool_thread)(void *pool);
	void *(*watchpool_thread)(void *userdata);
	// Closes the idle HTTP handles of a removed pool; a handle in use is
	// closed when it comes back.
	void (*close_removed_pool)(struct pool *pool);
};

// Before start-up and before any pool exists; the record lives as long as
// the process.
void use_pool_services(const struct pool_services *services);
bool pool_side_handed(void);
// The record handed in; fatal when there is none.
const struct pool_services *pool_side(void);

const struct pool_protocol *pool_protocol(const struct pool *pool);
const struct pool_protocol *work_protocol(const struct work *work);
