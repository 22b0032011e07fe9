// Stand-ins for the pool strategies: every work item comes from the current
// pool, the current pool never changes, and a pool's death or return only
// flips its idle flag.
#include "pool/strategies.h"

#include "pool/pool.h"
#include "support/logging.h"
#include "support/util.h"

struct pool *select_pool(bool lagging)
{
	(void)lagging;
	return current_pool();
}

void switch_pools(struct pool *selected)
{
	(void)selected;
}

void pool_died(struct pool *pool)
{
	if (pool_tset(pool, &pool->idle))
		return;
	qxtime(&pool->idle_tv);
	if (pool == current_pool()) {
		applog(LOG_LEVEL_WARNING, "Pool %d %s not responding!", pool->pool_no,
		       pool->rpc_url);
		switch_pools(NULL);
	} else {
		applog(LOG_LEVEL_INFO, "Pool %d %s failed to return work", pool->pool_no,
		       pool->rpc_url);
	}
}

void pool_resus(struct pool *pool)
{
	applog(LOG_LEVEL_INFO, "Pool %d %s alive", pool->pool_no, pool->rpc_url);
}
