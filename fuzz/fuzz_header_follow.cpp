// Fuzz target: what the pool test makes of a reply's headers once they are
// read (header block, a NUL, the body, as for http_reply). The reply is
// decoded as a probe of a getwork pool; the long-poll path it announced is
// joined to the pool's URL, the stratum URL it announced is taken up to
// the point of connecting, and its roll time goes with the work of the
// body into the staged table, where clones are rolled from it. A URL that
// comes out always names the pool's own host and speaks HTTP (or, for the
// stratum offer, stratum). The pool's URL is one of a few forms (by the
// input's size), as users write it.
#include "engine/pools/pool.h"
#include "engine/run/globals.h"
#include "engine/work/scheduler.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_reply.h"
#include "pool/http/http_reply.h"
#include "pool/http/url_host.h"
#include "pool/pool_test.h"
#include "pool/submit.h"
#include "support/logging.h"
#include "support/threads.h"

#include <cstdlib>
#include <cstring>
#include <jansson.h>
#include <string>

static struct pool *pool;

static const char *const pool_urls[] = {
	"http://pool.example:8332",
	"http://pool.example:8332/",
	"http://miner@Pool.Example:8332/rpc",
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = fuzz_pool(pool_urls[0], false);
	currentpool = pool;
	getq = tq_new();
	stgd_lock = &getq->mutex;
	opt_scantime = 60;
	opt_debug = true;
	opt_log_output = true;
	return 0;
}

static void forget_announcements(void)
{
	free(pool->lp_path);
	free(pool->stratum_url);
	free(pool->stratum_host);
	free(pool->stratum_port);
	pool->lp_path = pool->stratum_url = pool->stratum_host = pool->stratum_port = nullptr;
}

static void follow_lp_path(void)
{
	if (!pool->lp_path)
		return;
	char *url = join_lp_url(pool, pool->lp_path);
	// The pool's credentials would go elsewhere, or a transfer would read
	// something other than a web server's answer.
	if (url && (!same_host(url, pool->rpc_url) || !is_http_url(url)))
		abort();
	free(url);
}

static void follow_stratum_url(void)
{
	if (!take_stratum_offer(pool))
		return;
	if (!same_host(pool->stratum_url, pool->rpc_url) ||
	    names_other_than_stratum(pool->stratum_url) || !pool->stratum_host ||
	    !pool->stratum_port || !*pool->stratum_host)
		abort();
}

// The work staged with the reply's roll time; a clone is only ever rolled
// from work that may roll. A clone staged may announce a new block, as
// work of another block does.
static void roll(json_t *val, int rolltime)
{
	struct work *work = make_work();
	if (!work_decode(pool, work, val)) {
		free_work(work);
		return;
	}
	work->pool = pool;
	work->roll_time = rolltime;
	work->work_block = current_work_block();
	qxtime(&work->staged_tv);
	hash_push(work);
	int clones = 0;
	while (clones < 8 && clone_available())
		clones++;
	if (rolltime <= 0 && clones)
		abort();
	clear_pool_work(pool);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	free(pool->rpc_url);
	pool->rpc_url = strdup(pool_urls[size % 3]);
	forget_announcements();

	fuzz_reply reply = split_reply(input_text(data, size));
	struct reply_headers hi = {};
	read_headers(reply.block, &hi);
	int rolltime = 0;
	pool->probed = false;
	json_t *val = take_reply(pool, true, &hi, reply.body.c_str(), &rolltime);
	release_reply_headers(&hi);
	follow_lp_path();
	follow_stratum_url();
	if (val)
		roll(val, rolltime);
	json_decref(val);
	return 0;
}
