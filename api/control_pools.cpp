// The pool control commands: switch to, enable, disable, remove and
// reorder pools.
#include "api/commands.h"
#include "api/numbers.h"

#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "engine/pools/strategies.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

#include <string>
#include <vector>

// How long a removal waits for the pool's threads to end (a thread in a
// long sleep or a long-poll request may take longer; it ends by itself).
static const unsigned int POOL_RELEASE_WAIT_MS = 5000;

// The number shown in code 26 for a parameter that is no number.
static const int NOT_A_NUMBER = -1;

// The checks every command with one pool number makes first: no pools
// (8), no parameter (25), a number outside the pools (26). Answers the
// pool number, or -1 with the reply made.
static int checked_pool_number(api_reply *reply, const char *param, bool isjson)
{
	if (total_pools == 0) {
		message(reply, 8, 0, nullptr, isjson);
		return -1;
	}
	if (!param || !*param) {
		message(reply, 25, 0, nullptr, isjson);
		return -1;
	}
	int id;
	if (!parse_whole_number(param, &id))
		id = NOT_A_NUMBER;
	if (id < 0 || id >= total_pools) {
		message(reply, 26, id, nullptr, isjson);
		return -1;
	}
	return id;
}

void switchpool(api_reply *reply, char *param, bool isjson, char)
{
	if (total_pools == 0) {
		message(reply, 8, 0, nullptr, isjson);
		return;
	}
	if (!param || !*param) {
		message(reply, 25, 0, nullptr, isjson);
		return;
	}
	int id;
	if (!parse_whole_number(param, &id))
		id = NOT_A_NUMBER;
	gated_rlock(&control_lock);
	if (id < 0 || id >= total_pools) {
		gated_runlock(&control_lock);
		message(reply, 26, id, nullptr, isjson);
		return;
	}
	struct pool *pool = pools[id];
	set_pool_enabled(pool, POOL_ENABLED);
	gated_runlock(&control_lock);
	switch_pools(pool);
	message(reply, 27, id, nullptr, isjson);
}

void enablepool(api_reply *reply, char *param, bool isjson, char)
{
	int id = checked_pool_number(reply, param, isjson);
	if (id < 0)
		return;
	struct pool *pool = pools[id];
	if (load_shared(pool->enabled) == POOL_ENABLED) {
		message(reply, 49, id, nullptr, isjson);
		return;
	}
	set_pool_enabled(pool, POOL_ENABLED);
	struct pool *current = current_pool();
	if (current && load_shared(pool->priority) < load_shared(current->priority))
		switch_pools(pool);
	message(reply, 47, id, nullptr, isjson);
}

void disablepool(api_reply *reply, char *param, bool isjson, char)
{
	int id = checked_pool_number(reply, param, isjson);
	if (id < 0)
		return;
	struct pool *pool = pools[id];
	if (load_shared(pool->enabled) == POOL_DISABLED) {
		message(reply, 50, id, nullptr, isjson);
		return;
	}
	if (!disable_pool_unless_last(pool)) {
		message(reply, 51, id, nullptr, isjson);
		return;
	}
	if (pool == current_pool())
		switch_pools(nullptr);
	message(reply, 48, id, nullptr, isjson);
}

void removepool(api_reply *reply, char *param, bool isjson, char)
{
	int id = checked_pool_number(reply, param, isjson);
	if (id < 0)
		return;
	if (total_pools <= 1) {
		message(reply, 66, id, nullptr, isjson);
		return;
	}
	struct pool *pool = pools[id];
	if (pool == current_pool()) {
		switch_pools(nullptr);
		if (pool == current_pool()) {
			message(reply, 67, id, nullptr, isjson);
			return;
		}
	}
	set_pool_enabled(pool, POOL_DISABLED);
	std::string url = pool->rpc_url ? pool->rpc_url : "";
	remove_pool(pool);
	// The record stays allocated; its threads end once they see it removed.
	if (!wait_pool_released(pool, POOL_RELEASE_WAIT_MS))
		applog(LOG_LEVEL_DEBUG, "API: threads of removed pool '%s' still running",
		       url.c_str());
	message(reply, 68, id, url.c_str(), isjson);
}

// The pool numbers of a priority list in order; false with the reply made
// (26 or 74) when an item is no valid number or repeats one.
static bool priority_list(api_reply *reply, const std::string &param, bool isjson,
			  std::vector<int> *order)
{
	std::vector<bool> seen((size_t)total_pools, false);
	for (size_t start = 0; start < param.size();) {
		size_t end = param.find(',', start);
		if (end == std::string::npos)
			end = param.size();
		int id;
		if (!parse_whole_number(std::string_view(param).substr(start, end - start), &id))
			id = NOT_A_NUMBER;
		if (id < 0 || id >= total_pools) {
			message(reply, 26, id, nullptr, isjson);
			return false;
		}
		if (seen[(size_t)id]) {
			message(reply, 74, id, nullptr, isjson);
			return false;
		}
		seen[(size_t)id] = true;
		order->push_back(id);
		start = end + 1;
	}
	return true;
}

void poolpriority(api_reply *reply, char *param, bool isjson, char)
{
	if (total_pools == 0) {
		message(reply, 8, 0, nullptr, isjson);
		return;
	}
	if (!param || !*param) {
		message(reply, 25, 0, nullptr, isjson);
		return;
	}
	std::vector<int> order;
	if (!priority_list(reply, param, isjson, &order))
		return;

	// The write side of control_lock keeps switch_pools from promoting a
	// pool between the reading of the old priorities and the storing of
	// the new ones, so that the priorities stay a permutation.
	gated_wlock(&control_lock);
	int count = total_pools;
	std::vector<int> next_priority((size_t)count, -1);
	int next = 0;
	for (int id : order)
		next_priority[(size_t)id] = next++;
	for (int p = 0; p < count; p++) {
		for (int i = 0; i < count; i++) {
			if (next_priority[(size_t)i] < 0 && load_shared(pools[i]->priority) == p) {
				next_priority[(size_t)i] = next++;
				break;
			}
		}
	}
	// Old priorities that were no permutation: the rest in pool order.
	for (int i = 0; i < count; i++) {
		if (next_priority[(size_t)i] < 0)
			next_priority[(size_t)i] = next++;
	}
	set_pool_priorities(next_priority.data(), count);
	struct pool *current = currentpool;
	gated_wunlock(&control_lock);

	if (current && load_shared(current->priority) != 0)
		switch_pools(nullptr);
	message(reply, 73, 0, nullptr, isjson);
}
