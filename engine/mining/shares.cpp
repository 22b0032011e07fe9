// The nonce check: every nonce a driver hands in is re-hashed, counted into
// the difficulty-one totals, checked for a hardware error and against the
// work's target, and a copy of the work goes on towards its pool.
#include "engine/mining/shares.h"

#include <byteswap.h>
#include <pthread.h>
#include <string.h>

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/mining/sharelog.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

static void count_diff1(struct thr_info *thr, const struct work *work)
{
	mutex_lock(&stats_lock);
	total_diff1 = (int)(total_diff1 + work->device_diff);
	thr->qxpu->diff1 = (int)(thr->qxpu->diff1 + work->device_diff);
	work->pool->diff1 = (int)(work->pool->diff1 + work->device_diff);
	mutex_unlock(&stats_lock);
}

// Double SHA-256 of the 80-byte header, whose words the data holds swapped.
static void hash_header(struct work *work)
{
	uint32_t header[20];
	memcpy(header, work->data, sizeof(header));
	for (uint32_t &word : header)
		word = bswap_32(word);
	gen_hash((const unsigned char *)header, work->hash, sizeof(header));
}

static uint64_t share_diff_of(const unsigned char hash[32])
{
	uint64_t d = 0;
	for (int i = 27; i >= 20; i--)
		d = (d << 8) | hash[i];
	return d ? 0xFFFF000000000000ULL / d : 0xFFFF000000000000ULL;
}

static void note_best_share(struct pool *pool, uint64_t share_diff)
{
	bool new_best = false;
	char shown[sizeof(best_share)];

	gated_wlock(&control_lock);
	if (share_diff > best_diff) {
		best_diff = share_diff;
		suffix_string(best_diff, best_share, sizeof(best_share), 0);
		memcpy(shown, best_share, sizeof(shown));
		new_best = true;
	}
	if (share_diff > pool->best_diff)
		pool->best_diff = share_diff;
	gated_wunlock(&control_lock);
	if (new_best)
		applog(LOG_LEVEL_INFO, "New best share: %s", shown);
}

static void note_found_block(struct work *work)
{
	if ((double)work->share_diff < current_diff)
		return;
	work->block = true;
	work->mandatory = true;
	mutex_lock(&stats_lock);
	found_blocks++;
	work->pool->solved++;
	mutex_unlock(&stats_lock);
	applog(LOG_LEVEL_NOTICE, "Found block for pool %d!", load_shared(work->pool->pool_no));
}

static bool meets_target(const struct work *work)
{
	uint32_t swapped[8];
	memcpy(swapped, work->hash, sizeof(swapped));
	for (uint32_t &word : swapped)
		word = bswap_32(word);
	return fulltest((const unsigned char *)swapped, work->target);
}

// A share that can no longer reach its pool counts as stale, like the
// shares a dropped stratum connection loses.
void count_stale_share(const struct work *copy)
{
	struct pool *pool = copy->pool;

	mutex_lock(&stats_lock);
	pool->stale_shares++;
	total_stale++;
	total_diff_stale += copy->work_diff;
	pool->diff_stale += copy->work_diff;
	mutex_unlock(&stats_lock);
}

// A stale share is sent anyway when the user or the pool asks for it;
// otherwise it is counted and dropped here (true).
static bool drop_stale_share(struct work *copy)
{
	struct pool *pool = copy->pool;

	if (opt_submit_stale) {
		applog(LOG_LEVEL_NOTICE,
		       "Pool %d stale share detected, submitting as user requested",
		       load_shared(pool->pool_no));
		copy->stale = true;
		return false;
	}
	if (pool->submit_old) {
		applog(LOG_LEVEL_NOTICE,
		       "Pool %d stale share detected, submitting as pool requested",
		       load_shared(pool->pool_no));
		copy->stale = true;
		return false;
	}
	applog(LOG_LEVEL_NOTICE, "Pool %d stale share detected, discarding",
	       load_shared(pool->pool_no));
	sharelog("discard", copy);
	count_stale_share(copy);
	free_work(copy);
	return true;
}

static void hand_off_share(struct work *copy)
{
	if (copy->origin_mode == 'B') {
		count_benchmark_share(copy);
		return;
	}
	work_protocol(copy)->submit(copy);
}

bool submit_nonce(struct thr_info *thr, struct work *work, uint32_t nonce)
{
	struct qxpu_info *qxpu = thr->qxpu;
	struct timeval tv_work_found;

	qxtime(&tv_work_found);
	memcpy(work->data + WORK_NONCE_OFFSET, &nonce, sizeof(nonce));
	hash_header(work);

	// The hardware-error check comes first: an invalid nonce is no work
	// done, no best share and, at a low network difficulty, no block.
	static const unsigned char no_error[4] = {0, 0, 0, 0};
	if (memcmp(work->hash + 28, no_error, sizeof(no_error))) {
		applog(LOG_LEVEL_INFO, "%s%d: invalid nonce - HW error", qxpu->drv->name,
		       qxpu->device_id);
		inc_hw_errors(thr);
		thread_reportin(thr);
		return false;
	}

	count_diff1(thr, work);
	uint64_t share_diff = share_diff_of(work->hash);
	note_best_share(work->pool, share_diff);
	work->share_diff = share_diff;
	note_found_block(work);

	mutex_lock(&stats_lock);
	qxpu->last_valid_work = tv_work_found.tv_sec;
	mutex_unlock(&stats_lock);

	if (!meets_target(work)) {
		applog(LOG_LEVEL_INFO, "Share below target");
		thread_reportin(thr);
		return true;
	}

	struct work *copy = make_work();
	__copy_work(copy, work);
	copy_time(&copy->work_found_tv, &tv_work_found);
	if (!stale_work(copy, true) || !drop_stale_share(copy))
		hand_off_share(copy);
	thread_reportin(thr);
	return true;
}
