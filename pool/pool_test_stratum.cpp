// The stratum path of a pool test: one session start per pool, then the
// pool's send and receive threads keep it up themselves.
#include <pthread.h>

#include "engine/pools/pool.h"
#include "pool/pool_test.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_threads.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

bool stratum_pool_active(struct pool *pool)
{
	mutex_lock(&pool->state_lock);
	bool started = load_shared(pool->stratum_init);
	store_shared(pool->stratum_init, true);
	mutex_unlock(&pool->state_lock);
	// Another test started the session; its threads keep it, and they
	// alone say when a pool that kept dropping it is back.
	if (started)
		return load_shared(pool->stratum_active) && !load_shared(pool->cnx_down);

	keep_configured_address(pool);
	if (initiate_stratum(pool) && auth_stratum(pool)) {
		pool_thread_started(pool);
		if (pthread_create(&pool->sthread, NULL, stratum_sthread, pool))
			quit(1, "Failed to create stratum sthread");
		pool_thread_started(pool);
		if (pthread_create(&pool->rthread, NULL, stratum_rthread, pool))
			quit(1, "Failed to create stratum rthread");
		return true;
	}
	pool_tclear(pool, &pool->stratum_init);
	return false;
}
