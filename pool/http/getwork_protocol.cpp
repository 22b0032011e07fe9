// The getwork protocol's table: one HTTP request per work item, fetched on
// a thread of its own (getwork_fetch.cpp), or a clone rolled from a staged
// item; shares go back over HTTP.
#include "pool/protocols.h"

#include <jansson.h>

#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/work/scheduler.h"
#include "engine/work/work.h"
#include "pool/http/getwork_fetch.h"
#include "support/shared.h"

static bool getwork_produce(struct work *work, struct pool *pool, int ts, int max_staged)
{
	if (clone_available()) {
		free_work(work);
		return true;
	}
	return start_getwork(work, pool, ts, max_staged);
}

static bool getwork_busy(const struct pool *pool)
{
	return load_shared(pool->getwork_fetching);
}

const struct pool_protocol getwork_protocol = {
	.name = "getwork",
	.fetched = true,
	.clonable = true,
	.announces_blocks = false,
	.label = "",
	.usable = getwork_ready,
	.ready = getwork_ready,
	.produce = getwork_produce,
	.busy = getwork_busy,
	.wait = wait_getwork,
	.work_stale = nullptr,
	.submit = submit_http_share,
	.accepted = share_true,
	.reject_reason = reject_reason_member,
	.error_reason = nullptr,
};
