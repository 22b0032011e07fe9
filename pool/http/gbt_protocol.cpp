// The block-template protocol's table: the miner makes its items from the
// pool's template (gbt_work.cpp) as long as the pool is alive; blocks go
// back over HTTP as "submitblock", whose empty result is an acceptance.
#include "pool/protocols.h"

#include <jansson.h>

#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/work/staging.h"
#include "pool/submit.h"
#include "support/logging.h"
#include "support/shared.h"

static bool gbt_usable(const struct pool *)
{
	return true;
}

static bool gbt_ready(const struct pool *pool)
{
	return !load_shared(pool->idle);
}

static bool gbt_produce(struct work *work, struct pool *pool, int, int)
{
	if (!gbt_ready(pool))
		return false;
	gen_gbt_work(pool, work);
	applog(LOG_LEVEL_DEBUG, "Generated GBT work");
	stage_work(work);
	return true;
}

static bool gbt_accepted(const json_t *res)
{
	return json_is_true(res) || json_is_null(res);
}

static json_t *gbt_reject_reason(json_t *, json_t *res)
{
	return res;
}

const struct pool_protocol gbt_protocol = {
	.name = "template",
	.fetched = false,
	.clonable = true,
	.announces_blocks = false,
	.label = "GBT ",
	.usable = gbt_usable,
	.ready = gbt_ready,
	.produce = gbt_produce,
	.busy = never_busy,
	.wait = wait_for_return,
	.work_stale = nullptr,
	.submit = submit_http_share,
	.accepted = gbt_accepted,
	.reject_reason = gbt_reject_reason,
	.error_reason = nullptr,
};
