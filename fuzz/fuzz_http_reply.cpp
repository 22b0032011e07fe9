// Fuzz target: the reply of an HTTP pool to a JSON-RPC request. The text
// before the first NUL is the reply's header block, one header line per
// line as the transfer hands them over (line end included); the rest is
// the body. The headers go through the header reader, then the reply is
// decoded as a probe of one pool record that lives across inputs, and the
// reject reason is cleaned as a share's result would clean it.
#include "engine/mining/shares.h"
#include "engine/run/globals.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_reply.h"
#include "pool/http/http_headers.h"
#include "pool/http/http_reply.h"
#include "engine/pools/pool.h"
#include "support/logging.h"

#include <cstdlib>
#include <cstring>
#include <string>

static struct pool *pool;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = add_pool();
	opt_scantime = 60;
	opt_protocol = true; // the dumps of requests and replies are outside text too
	opt_debug = true;
	return 0;
}

// The reply's reason is the header's, bytes beyond ASCII possibly shown
// as '?'.
static bool same_reason(const char *shown, const char *given)
{
	if (!shown || strlen(shown) != strlen(given))
		return false;
	for (size_t i = 0; shown[i]; i++)
		if (shown[i] != given[i] && (shown[i] != '?' || (unsigned char)given[i] < 0x80))
			return false;
	return true;
}

static void check_reason(const json_t *reason)
{
	const char *text = json_string_value(reason);
	if (!text)
		return;
	std::string cleaned = clean_reject_reason(text, 28);
	if (cleaned.size() > 28 || cleaned.find(',') != std::string::npos)
		abort();
	for (unsigned char c : cleaned)
		if (c < 0x20 || c == 0x7f)
			abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_reply reply = split_reply(input_text(data, size));
	std::string &body = reply.body;

	struct reply_headers hi = {};
	read_headers(reply.block, &hi);
	std::string lp_path = hi.lp_path ? hi.lp_path : "";
	bool had_lp_path = hi.lp_path != nullptr;

	int rolltime = -1;
	pool->probed = false;
	json_t *val = take_reply(pool, true, &hi, body.c_str(), &rolltime);
	if (rolltime != hi.roll_time || !pool->probed)
		abort();
	if (had_lp_path != (pool->lp_path != nullptr) || (had_lp_path && lp_path != pool->lp_path))
		abort(); // a probe takes the long-poll path it was given, or none
	if (val) {
		json_t *err = json_object_get(val, "error");
		if (!json_object_get(val, "result") || (err && !json_is_null(err)))
			abort(); // only a reply whose envelope reports success is returned
		json_t *reason = json_object_get(val, "reject-reason");
		if (hi.reject_reason && !same_reason(json_string_value(reason), hi.reject_reason))
			abort(); // a reason given is kept, byte for byte where it is UTF-8
		check_reason(reason);
		check_reason(json_object_get(val, "result"));
		json_decref(val);
	}
	release_reply_headers(&hi);
	return 0;
}
