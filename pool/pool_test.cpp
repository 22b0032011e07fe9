// Pool probing: the stratum URL check, the dispatch of a pool test on the
// pool's kind, and the pool test thread.
#include "pool/pool_test.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "engine/pools/strategies.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

bool detect_stratum(struct pool *pool, char *url)
{
	if (!url || !extract_sockaddr(pool, url))
		return false;
	if (strncasecmp(url, "stratum+tcp://", strlen("stratum+tcp://")) != 0)
		return false;

	free(pool->rpc_url);
	pool->rpc_url = copy_text_or_quit(url, "Failed to malloc in detect_stratum");
	store_shared(pool->has_stratum, true);
	// A copy: a later reconnect replaces stratum_host.
	set_stratum_url(pool, pool->stratum_host);
	return true;
}

bool pool_active(struct pool *pool, bool pinging)
{
	if (load_shared(pool->has_gbt))
		applog(LOG_LEVEL_DEBUG, "Retrieving block template from pool %s",
		       text_or_empty(pool->rpc_url));
	else
		applog(LOG_LEVEL_INFO, "Testing pool %s", text_or_empty(pool->rpc_url));

	if (load_shared(pool->has_stratum))
		return stratum_pool_active(pool);
	return http_pool_active(pool, pinging);
}

void *test_pool_thread(void *arg)
{
	struct pool *pool = static_cast<struct pool *>(arg);

	if (!pool_active(pool, false)) {
		pool_died(pool);
		return NULL;
	}
	// Removed while it was tested: it must not become the current pool.
	if (load_shared(pool->removed))
		return NULL;
	pool_tset(pool, &pool->lagging);
	pool_tclear(pool, &pool->idle);

	bool first = false;
	gated_wlock(&control_lock);
	if (!pools_active) {
		currentpool = pool;
		first = load_shared(pool->pool_no) != 0;
		pools_active = true;
	}
	gated_wunlock(&control_lock);
	if (first)
		applog(LOG_LEVEL_NOTICE, "Switching to pool %d %s - first alive pool",
		       load_shared(pool->pool_no), text_or_empty(pool->rpc_url));
	pool_resus(pool);
	return NULL;
}
