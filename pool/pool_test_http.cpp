// The HTTP path of a pool test, for now in its smallest form: without an
// HTTP client every work request goes unanswered, so what is left is the
// fall-back to a stratum session on the URL's host and port.
#include "pool/pool.h"
#include "pool/pool_test.h"
#include "pool/stratum_session.h"
#include "support/logging.h"

bool http_pool_active(struct pool *pool, bool pinging)
{
	if (initiate_stratum(pool)) {
		pool->has_stratum = true;
		return stratum_pool_active(pool);
	}
	applog(LOG_LEVEL_DEBUG, "FAILED to retrieve work from pool %u %s", pool->pool_no,
	       pool->rpc_url);
	if (!pinging)
		applog(LOG_LEVEL_WARNING, "Pool %u slow/down or URL or credentials invalid",
		       pool->pool_no);
	return false;
}
