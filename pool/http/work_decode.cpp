// Decoding work replies: the envelope's "result" of a getwork or a
// getblocktemplate reply, by the pool's protocol.
#include "pool/http/work_decode.h"

#include <string.h>

#include "engine/work/work.h"
#include "engine/pools/pool.h"
#include "pool/submit.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// False covers a missing key, a value that is not a string and a failed conversion. Only a missing
// optional key is passed over without an error from here.
bool jobj_binary(const json_t *obj, const char *key, unsigned char *buf, size_t len, bool required)
{
	const json_t *tmp = json_object_get(obj, key);

	if (!tmp) {
		if (required)
			applog(LOG_LEVEL_ERROR, "JSON key '%s' not found", key);
		return false;
	}
	const char *hexstr = json_string_value(tmp);
	if (!hexstr) {
		applog(LOG_LEVEL_ERROR, "JSON key '%s' is not a string", key);
		return false;
	}
	return hex2bin(buf, hexstr, len);
}

bool getwork_decode(const json_t *res, struct work *work)
{
	if (!jobj_binary(res, "data", work->data, sizeof(work->data), true)) {
		applog(LOG_LEVEL_ERROR, "JSON inval data");
		return false;
	}
	// The midstate is optional: when absent or unusable it is computed from the data, which
	// therefore has to be decoded first.
	if (!jobj_binary(res, "midstate", work->midstate, sizeof(work->midstate), false)) {
		applog(LOG_LEVEL_DEBUG, "Calculating midstate locally");
		calc_midstate(work);
	}
	if (!jobj_binary(res, "target", work->target, sizeof(work->target), true)) {
		applog(LOG_LEVEL_ERROR, "JSON inval target");
		return false;
	}
	return true;
}

bool work_decode(struct pool *pool, struct work *work, json_t *val)
{
	json_t *res_val = json_object_get(val, "result");

	// Stamped before any check, so failed decodes count too.
	stamp_shared_time(pool->last_decode_tv);
	if (!res_val || json_is_null(res_val)) {
		applog(LOG_LEVEL_ERROR, "JSON Failed to decode result");
		return false;
	}
	if (load_shared(pool->has_gbt)) {
		// A template goes into the pool, not the work; the caller must still run gen_gbt_work to
		// fill the record.
		if (!gbt_decode(pool, res_val))
			return false;
		work->gbt = true;
		return true;
	}
	if (!getwork_decode(res_val, work))
		return false;
	memset(work->hash, 0, sizeof(work->hash));
	// Long polling measures the age of rolled work from this time.
	qxtime(&work->staged_tv);
	return true;
}
