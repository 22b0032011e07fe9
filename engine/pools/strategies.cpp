// Pool strategies: Failover, Round Robin, Rotate, Load Balance and Balance
// decide the current pool (switch_pools) and the pool of each work item
// (select_pool); pool_died and pool_resus react to pools that stop
// answering and come back.
//
// The pools array is walked without a lock while the API may add or remove
// pools: a walk reads the count first and then the array, so every slot it
// visits holds a valid record (see engine/pools/pool.cpp).
#include "engine/pools/strategies.h"

#include <pthread.h>

#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

const char *const strategies[5] = {"Failover", "Round Robin", "Rotate", "Load Balance", "Balance"};

// Index of the pool that the last turn-taking selection chose; the
// scheduler thread alone touches it.
static int rotating_pool;

namespace
{

struct pools_view {
	struct pool **slots;
	int count;
	struct pool *at(int index) const
	{
		return pool_slot(slots, index);
	}
};

pools_view view_pools()
{
	pools_view view;
	view.count = pool_count();
	view.slots = pool_slots();
	return view;
}

// A pool that may hand out work now. A pool whose fetch is under way or
// pausing after a failure is passed over, so that the work comes from
// another pool meanwhile.
bool usable_for_work(const struct pool *pool)
{
	if (load_shared(pool->idle) || load_shared(pool->enabled) != POOL_ENABLED)
		return false;
	return pool_protocol(pool)->usable(pool);
}

// A pool that may become the current pool.
bool usable_for_switch(const struct pool *pool)
{
	return !load_shared(pool->idle) && load_shared(pool->enabled) == POOL_ENABLED;
}

bool balancing(int strategy)
{
	return strategy == STRATEGY_LOAD_BALANCE || strategy == STRATEGY_BALANCE;
}

// The usable pool with the fewest balance_shares; on equal counts the
// current pool, then the lowest number. A current pool that is not usable
// is only the answer when no pool is.
struct pool *least_balanced(struct pool *cp)
{
	pools_view view = view_pools();
	struct pool *chosen = cp;
	bool chosen_usable = cp && usable_for_work(cp);

	mutex_lock(&stats_lock);
	for (int i = 0; i < view.count; i++) {
		struct pool *pool = view.at(i);
		if (!usable_for_work(pool))
			continue;
		if (!chosen_usable || pool->balance_shares < chosen->balance_shares) {
			chosen = pool;
			chosen_usable = true;
		}
	}
	if (chosen)
		chosen->balance_shares++;
	mutex_unlock(&stats_lock);
	return chosen;
}

// The next usable pool after the last one chosen this way, or cp when none
// is usable. The index wraps whenever it reaches or passes the count, since
// pools may have been removed since the last turn.
struct pool *next_in_turn(struct pool *cp)
{
	pools_view view = view_pools();
	int index = rotating_pool;

	for (int tried = 0; tried < view.count; tried++) {
		if (++index >= view.count)
			index = 0;
		if (usable_for_work(view.at(index))) {
			rotating_pool = index;
			return view.at(index);
		}
	}
	if (view.count)
		rotating_pool = index;
	return cp;
}

// Failover (and the balancing strategies): the usable pool of the highest
// priority.
struct pool *by_priority(struct pool *old, const pools_view &view)
{
	for (int rank = 0; rank < view.count; rank++) {
		struct pool *ranked = nullptr;
		for (int i = 0; i < view.count && !ranked; i++) {
			if (load_shared(view.at(i)->priority) == rank)
				ranked = view.at(i);
		}
		if (!ranked) {
			applog(LOG_LEVEL_ERROR, "WTF No pool %d found!", rank);
			ranked = view.at(rank);
		}
		if (usable_for_switch(ranked))
			return ranked;
	}
	return old;
}

// Round Robin and Rotate: the selected pool, else the next usable pool
// after the old one in number order.
struct pool *by_turn(struct pool *old, struct pool *selected, const pools_view &view)
{
	if (selected && usable_for_switch(selected))
		return selected;
	if (view.count < 2 || !old)
		return old;
	int index = load_shared(old->pool_no);
	for (int tried = 0; tried < view.count - 1; tried++) {
		if (++index >= view.count)
			index = 0;
		if (usable_for_switch(view.at(index)))
			return view.at(index);
	}
	return old;
}

struct pool *choose_current(struct pool *old, struct pool *selected)
{
	pools_view view = view_pools();

	switch (pool_strategy) {
	case STRATEGY_FAILOVER:
	case STRATEGY_LOAD_BALANCE:
	case STRATEGY_BALANCE:
		return by_priority(old, view);
	case STRATEGY_ROUND_ROBIN:
	case STRATEGY_ROTATE:
		return by_turn(old, selected, view);
	default:
		return old;
	}
}

} // namespace

struct pool *select_pool(bool lagging)
{
	struct pool *cp = current_pool();

	if (pool_strategy == STRATEGY_BALANCE) {
		struct pool *chosen = least_balanced(cp);
		if (chosen)
			return chosen;
	}
	if (pool_strategy == STRATEGY_LOAD_BALANCE || (lagging && !opt_fail_only) || !cp)
		return next_in_turn(cp);
	return cp;
}

void switch_pools(struct pool *selected)
{
	gated_wlock(&control_lock);
	struct pool *old = currentpool;
	if (selected && load_shared(selected->priority) != 0)
		promote_pool(selected);
	struct pool *chosen = choose_current(old, selected);
	currentpool = chosen;
	gated_wunlock(&control_lock);

	if (chosen && opt_fail_only) {
		mutex_lock(&chosen->state_lock);
		store_shared(chosen->lagging, true);
		mutex_unlock(&chosen->state_lock);
	}

	if (chosen && chosen != old && !balancing(pool_strategy)) {
		applog(LOG_LEVEL_WARNING, "Switching to pool %d %s", load_shared(chosen->pool_no),
		       text_or_empty(chosen->rpc_url));
		if (old && (!pool_protocol(chosen)->fetched || opt_fail_only))
			clear_pool_work(old);
	}

	mutex_lock(&lp_lock);
	pthread_cond_broadcast(&lp_cond);
	mutex_unlock(&lp_lock);
}

void pool_died(struct pool *pool)
{
	if (pool_tset(pool, &pool->idle))
		return;
	stamp_shared_time(pool->idle_tv);
	if (pool == current_pool()) {
		applog(LOG_LEVEL_WARNING, "Pool %d %s not responding!", load_shared(pool->pool_no),
		       text_or_empty(pool->rpc_url));
		switch_pools(nullptr);
	} else {
		applog(LOG_LEVEL_INFO, "Pool %d %s failed to return work",
		       load_shared(pool->pool_no), text_or_empty(pool->rpc_url));
	}
}

void pool_resus(struct pool *pool)
{
	bool take_it = false;
	gated_rlock(&control_lock);
	if (currentpool && currentpool != pool) {
		// A current pool that died while no other was alive is left as
		// soon as one comes back, whatever the strategy.
		take_it = load_shared(currentpool->idle) ||
			  (pool_strategy == STRATEGY_FAILOVER &&
			   load_shared(pool->priority) < load_shared(currentpool->priority));
	}
	gated_runlock(&control_lock);
	if (take_it) {
		applog(LOG_LEVEL_WARNING, "Pool %d %s alive", load_shared(pool->pool_no),
		       text_or_empty(pool->rpc_url));
		switch_pools(nullptr);
	} else {
		applog(LOG_LEVEL_INFO, "Pool %d %s alive", load_shared(pool->pool_no),
		       text_or_empty(pool->rpc_url));
	}
}
