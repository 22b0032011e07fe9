// Fuzz target: a stratum pool's answers to the subscription and the
// authorisation. The text before the first NUL is the subscription answer,
// the rest the authorisation answer. A usable subscription must leave a
// session the work builder can use (a job sent next builds work with its
// extranonces); an unusable one must leave the stored session as it was.
// One pool record lives across inputs, as a pool's does across sessions.
#include "engine/work/work.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pool.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_answers.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"
#include "pool/submit.h"
#include "support/logging.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static struct pool *pool;

// A job as a pool sends it after the authorisation.
static const char job_line[] =
	"{\"params\": [\"bf\", "
	"\"4d16b6f85af6e2198f44ae2a6de67f78487ae5611b77c6c0440b921e00000000\", "
	"\"01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff2002"
	"0862062f503253482f04b8864e5008\", "
	"\"072f736c7573682f000000000100f2052a010000001976a914d23fcdf86f7e756a64a7a9688ef9903327"
	"048ed988ac00000000\", "
	"[\"8e2b8d2f2d6b2a4f7b7d5f4a1c3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e\"], \"00000002\", "
	"\"1c2ac4af\", \"504e86b9\", true], \"id\": null, \"method\": \"mining.notify\"}";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = fuzz_pool("stratum+tcp://pool.example:3333", true);
	opt_debug = true; // the session id is logged
	return 0;
}

static std::string text_or_none(const char *text)
{
	return text ? text : "(none)";
}

// What a usable subscription leaves: an extranonce1 of whole hex bytes,
// an extranonce2 size the builder can fill, a session id of bounded size.
static void check_session(void)
{
	size_t n1 = pool->nonce1 ? strlen(pool->nonce1) : 1;
	if (n1 % 2 || pool->nonce1_len != (int)(n1 / 2) || pool->n2size < 1 || pool->n2size > 16 ||
	    (pool->sessionid && strlen(pool->sessionid) > STRATUM_MAX_SESSION_ID))
		abort();
	std::string job(job_line);
	if (!parse_method(pool, job.data()))
		abort();
	struct work *work = make_work();
	if (!gen_stratum_work(pool, work) || strlen(work->nonce2) != 2 * (size_t)pool->n2size ||
	    strcmp(work->nonce1, pool->nonce1))
		abort();
	free_work(work);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> parts = input_texts(data, size);
	std::string nonce1 = text_or_none(pool->nonce1), sessionid = text_or_none(pool->sessionid);
	int n2size = pool->n2size;

	if (take_subscription(pool, parts[0].c_str()))
		check_session();
	else if (text_or_none(pool->nonce1) != nonce1 ||
		 text_or_none(pool->sessionid) != sessionid || pool->n2size != n2size)
		abort(); // an unusable answer stores nothing

	auth_answer_ok(pool, parts.size() > 1 ? parts[1].c_str() : "");
	return 0;
}
