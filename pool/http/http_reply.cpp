// Decoding an HTTP JSON-RPC reply: the headers a probe records, the roll
// time every reply with a body reports, the body parsed as JSON and its
// envelope ("result", "error") tested.
#include "pool/http/http_reply.h"

#include <jansson.h>
#include <stdlib.h>

#include <string>

#include "engine/run/globals.h"
#include "pool/http/http_headers.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

// What a pool announces in its reply headers is recorded only by a probe;
// the pool keeps the last probe's long-poll path, and its stratum URL until
// a probe names another.
static void record_probe(struct pool *pool, struct reply_headers *hi)
{
	store_shared(pool->probed, true);
	free(load_shared(pool->lp_path));
	store_shared(pool->lp_path, hi->lp_path);
	hi->lp_path = nullptr;
	if (hi->stratum_url) {
		free(pool->stratum_url);
		pool->stratum_url = hi->stratum_url;
		hi->stratum_url = nullptr;
	}
}

static void record_roll_time(struct pool *pool, const struct reply_headers *hi, int *rolltime)
{
	*rolltime = hi->roll_time;
	mutex_lock(&stats_lock);
	pool->stats.roll_time = hi->roll_time;
	pool->stats.had_roll_time = hi->had_roll_time;
	pool->stats.can_roll = hi->can_roll;
	pool->stats.had_expire = hi->had_expire;
	mutex_unlock(&stats_lock);
}

static void dump_json(const char *format, const json_t *val)
{
	char *text = json_dumps(val, JSON_INDENT(3));
	applog(LOG_LEVEL_DEBUG, format, text ? text : "");
	free(text);
}

// An error that is an object or an array is shown indented; any other
// value by its JSON text; none (absent or null) as "(unknown reason)".
static std::string error_text(const json_t *err)
{
	if (!err || json_is_null(err))
		return "(unknown reason)";
	char *text = json_dumps(err, JSON_INDENT(3) | JSON_ENCODE_ANY);
	std::string shown = text ? text : "(unknown reason)";
	free(text);
	return shown;
}

static bool envelope_ok(const json_t *val)
{
	const json_t *res = json_object_get(val, "result");
	const json_t *err = json_object_get(val, "error");

	if (res && (!err || json_is_null(err)))
		return true;
	applog(LOG_LEVEL_INFO, "JSON-RPC call failed: %s", error_text(err).c_str());
	return false;
}

static json_t *parse_reply(const char *body)
{
	json_error_t err;
	json_t *val = json_loads(body, 0, &err);

	if (!val) {
		applog(LOG_LEVEL_INFO, "JSON decode failed(%d): %s", err.line, err.text);
		if (load_shared(opt_protocol))
			applog(LOG_LEVEL_DEBUG, "JSON protocol response:\n%s", body);
		return nullptr;
	}
	if (load_shared(opt_protocol))
		dump_json("JSON protocol response:\n%s", val);
	if (!envelope_ok(val)) {
		json_decref(val);
		return nullptr;
	}
	return val;
}

// The header's text as a JSON string. A header is bytes, a JSON string
// UTF-8: a reason that is not UTF-8 keeps its ASCII, the other bytes
// shown as '?', rather than being lost.
static json_t *reason_string(const char *reason)
{
	if (json_t *text = json_string(reason))
		return text;
	std::string ascii(reason);
	for (char &c : ascii)
		if ((unsigned char)c >= 0x80)
			c = '?';
	return json_string(ascii.c_str());
}

json_t *take_reply(struct pool *pool, bool probing, struct reply_headers *hi, const char *body,
		   int *rolltime)
{
	if (probing)
		record_probe(pool, hi);
	record_roll_time(pool, hi, rolltime);
	json_t *val = parse_reply(body);
	if (val && hi->reject_reason)
		json_object_set_new(val, "reject-reason", reason_string(hi->reject_reason));
	return val;
}
