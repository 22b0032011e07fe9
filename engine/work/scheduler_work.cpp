// The scheduler's sources of getwork-style work that need no request: the
// built-in benchmark block and clones rolled from staged work (the fetch
// over HTTP belongs to the getwork protocol, on the pool side).
#include "engine/work/scheduler.h"

#include <string.h>

#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/pools/strategies.h"
#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"
#include "support/util.h"

// The benchmark block as header data (each 4-byte group in stored order),
// followed by the fixed padding, and its midstate.
static const char benchmark_data_hex[] =
	"00000001"
	"2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
	"928b4c77f5b2e6569627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
	"4e44f15f"
	"1a08e1e5"
	"00000000" WORK_PADDING_HEX;
static const char benchmark_midstate_hex[] =
	"867e3aaf3783afa0b5332c28eda9893e0ab64681c2714f345a74890e2b04b316";

void gen_benchmark_work(struct work *work)
{
	hex2bin(work->data, benchmark_data_hex, sizeof(work->data));
	hex2bin(work->midstate, benchmark_midstate_hex, sizeof(work->midstate));
	memset(work->target, 0xff, 28);
	memset(work->target + 28, 0, 4);
	work->mandatory = true;
	// Benchmark shares belong to the pseudo pool, never to a pool given
	// beside "--benchmark" that was never asked for work.
	work->pool = benchmark_pool ? benchmark_pool : pools[0];
	qxtime(&work->getwork_tv);
	copy_time(&work->getwork_reply_tv, &work->getwork_tv);
	work->origin_mode = 'B';
	calc_diff(work, 0);
}

static bool clone_candidate(struct work *work, const struct timeval *now)
{
	if (!work_protocol(work)->clonable || !work->pool || work->roll_time <= 0 || work->clone ||
	    work->rolls >= 7000)
		return false;
	if (stale_work(work, false))
		return false;
	if (work->pool != current_pool() && pool_strategy != STRATEGY_LOAD_BALANCE &&
	    pool_strategy != STRATEGY_BALANCE)
		return false;
	int scantime = load_shared(opt_scantime);
	int expiry = work->roll_time > scantime ? work->roll_time : scantime;
	return now->tv_sec - work->staged_tv.tv_sec <= (2 * expiry) / 3;
}

bool clone_available(void)
{
	struct work *work, *tmp, *clone = NULL;
	struct timeval now;

	qxtime(&now);
	mutex_lock(stgd_lock);
	if (staged_rollable) {
		HASH_ITER(hh, staged_work, work, tmp)
		{
			if (clone_candidate(work, &now)) {
				roll_work(work);
				clone = make_clone(work);
				roll_work(work);
				break;
			}
		}
	}
	mutex_unlock(stgd_lock);

	if (!clone)
		return false;
	applog(LOG_LEVEL_DEBUG, "Pushing cloned available work to stage thread");
	stage_work(clone);
	applog(LOG_LEVEL_DEBUG, "Cloned getwork work");
	return true;
}
