// Fuzz target: a work reply of an HTTP pool, the whole JSON-RPC reply. As
// the pool test decides, a reply whose "mutable" lets the miner extend and
// submit the coinbase makes the pool a template pool for this input, any
// other a getwork pool. The reply is decoded into a work record, or stored
// as the pool's template, from which two works are built; every work that
// comes out must give a submission body that is sound JSON. One pool record
// lives across inputs, as a pool's record does across its replies.
#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pool.h"
#include "pool/http/submit_body.h"
#include "engine/pools/pool.h"
#include "pool/pool_test.h"
#include "pool/submit.h"
#include "support/logging.h"

#include <cstdlib>
#include <cstring>
#include <jansson.h>
#include <string>

static struct pool *pool;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = fuzz_pool("http://pool.example:8332", false);
	opt_debug = true; // the debug lines show the template's texts
	return 0;
}

// The body's first parameter: the getwork data, or the block (header,
// transaction count, coinbase) with the work id beside it.
static void check_body(const struct work *work)
{
	std::string body = submit_body(work);
	json_error_t err;
	json_t *val = json_loads(body.c_str(), 0, &err);
	json_t *params = json_object_get(val, "params");
	const char *first = json_string_value(json_array_get(params, 0));
	if (!first)
		abort();
	if (work->gbt) {
		const char *workid =
			json_string_value(json_object_get(json_array_get(params, 1), "workid"));
		std::string block = first, tail = varint_hex((unsigned int)work->block_txns);
		tail += work->coinbase;
		if (block.size() != 2 * WORK_HEADER_LEN + tail.size() ||
		    block.compare(2 * WORK_HEADER_LEN, std::string::npos, tail) != 0)
			abort();
		if (work->job_id ? !workid || strcmp(workid, work->job_id) : workid != nullptr)
			abort(); // the pool's work id cannot change the body's structure
	} else if (strlen(first) != 2 * WORK_DATA_LEN) {
		abort();
	}
	json_decref(val);
}

static void build_from_template(void)
{
	struct work *a = make_work(), *b = make_work();
	gen_gbt_work(pool, a);
	gen_gbt_work(pool, b);
	if (a->block_txns != pool->txn_count + 1 || !a->coinbase || !b->coinbase ||
	    strlen(a->coinbase) != 2 * (size_t)pool->gbt_coinbase_len ||
	    !strcmp(a->coinbase, b->coinbase))
		abort(); // each work has its own extranonce in a coinbase of the stored size
	check_body(a);
	check_body(b);
	free_work(a);
	free_work(b);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text = input_text(data, size);
	json_error_t err;
	json_t *val = json_loads(text.c_str(), 0, &err);
	if (!val)
		return 0;
	pool->has_gbt = offers_gbt(val);
	struct work *work = make_work();
	if (work_decode(pool, work, val)) {
		if (work->gbt)
			build_from_template();
		else
			check_body(work);
	}
	free_work(work);
	json_decref(val);
	return 0;
}
