// The pool side as main hands it to the engine: a pool's kind, decided when
// the pool is tested (a stratum URL, a stratum redirect, a template offer),
// picks its protocol's table here and nowhere else.
#include "pool/protocols.h"

#include "engine/pools/pool.h"
#include "engine/work/work.h"
#include "pool/http/curl_ring.h"
#include "pool/http/http_lib.h"
#include "pool/poolwatch.h"
#include "support/shared.h"
#include "support/util.h"

static const struct pool_protocol *protocol_of_pool(const struct pool *pool)
{
	if (load_shared(pool->has_stratum))
		return &stratum_protocol;
	if (load_shared(pool->has_gbt))
		return &gbt_protocol;
	return &getwork_protocol;
}

static const struct pool_protocol *protocol_of_work(const struct work *work)
{
	if (work->stratum)
		return &stratum_protocol;
	if (work->gbt)
		return &gbt_protocol;
	return &getwork_protocol;
}

const struct pool_services quoxel_pool_services = {
	.pool_protocol = protocol_of_pool,
	.work_protocol = protocol_of_work,
	.http_init = http_global_init,
	.http_cleanup = http_global_cleanup,
	.detect_stratum = detect_stratum,
	.test_pool_thread = test_pool_thread,
	.watchpool_thread = watchpool_thread,
	.close_removed_pool = close_removed_pool,
};

bool never_busy(const struct pool *)
{
	return false;
}

void wait_for_return(const struct pool *)
{
	nmsleep(5000);
}

bool share_true(const json_t *res)
{
	return json_is_true(res);
}

json_t *reject_reason_member(json_t *val, json_t *)
{
	return json_object_get(val, "reject-reason");
}
