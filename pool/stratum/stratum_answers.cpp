// The pool's answers to the subscription and the authorisation. A
// subscription answer is checked before anything of it is stored: an
// extranonce1 that is not hex of whole bytes, an extranonce2 size outside
// 1 to 16 or an overlong session id is refused with a warning that names
// it.
#include "pool/stratum/stratum_answers.h"

#include <ctype.h>
#include <jansson.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "engine/pools/pool.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

// Turns the two handshake answers into a yes or no for the caller. A subscription answer is
// parsed, checked field by field into a local holder that owns its strings, and moved into the
// pool under the session write lock only when the checks pass. A refusal at any step leaves the
// pool's old session as it was, and the holder's destructor frees what had been gathered. The
// authorisation answer changes nothing in the pool; it is only judged and, on failure, logged.
static bool is_hex(const char *s, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (!isxdigit((unsigned char)s[i]))
			return false;
	return true;
}

// Expects the first result element to be a list of pairs and takes the second item of the first
// pair whose name starts with mining.notify in any case. The first entry that is not an array ends
// the search, so a flat name and id pair instead of a list of pairs yields NULL. The caller owns
// the returned string.
static char *find_session_id(json_t *result)
{
	json_t *arr = json_array_get(result, 0);
	if (!arr || !json_is_array(arr))
		return NULL;
	for (size_t i = 0; i < json_array_size(arr); i++) {
		json_t *pair = json_array_get(arr, i);
		if (!json_is_array(pair))
			break;
		const char *name = __json_array_string(pair, 0);
		if (name && !strncasecmp(name, "mining.notify", 13))
			return json_array_string(pair, 1);
	}
	return NULL;
}

// The answer's session fields, checked; false when it is not usable.
struct subscription {
	char *sessionid = NULL;
	char *nonce1 = NULL;
	int n2size = 0;
	~subscription()
	{
		free(sessionid);
		free(nonce1);
	}
};

static bool read_subscription(struct pool *pool, json_t *val, subscription &sub)
{
	json_t *res = json_object_get(val, "result");
	json_t *err = json_object_get(val, "error");
	if (!res || json_is_null(res) || (err && !json_is_null(err))) {
		applog(LOG_LEVEL_INFO, "JSON-RPC decode failed: %s",
		       stratum_error_text(err).c_str());
		return false;
	}
	sub.sessionid = find_session_id(res);
	// The session id is optional: a missing or overlong one is left NULL and the subscription can
	// still succeed.
	if (!sub.sessionid) {
		applog(LOG_LEVEL_DEBUG, "Failed to get sessionid in initiate_stratum");
	} else if (strlen(sub.sessionid) > STRATUM_MAX_SESSION_ID) {
		applog(LOG_LEVEL_WARNING, "Pool %d sent a session id over %d characters, not kept",
		       load_shared(pool->pool_no), STRATUM_MAX_SESSION_ID);
		free(sub.sessionid);
		sub.sessionid = NULL;
	}
	sub.nonce1 = json_array_string(res, 1);
	if (!sub.nonce1) {
		applog(LOG_LEVEL_INFO, "Failed to get nonce1 in initiate_stratum");
		return false;
	}
	size_t n1len = strlen(sub.nonce1);
	if (n1len % 2 || !is_hex(sub.nonce1, n1len)) {
		applog(LOG_LEVEL_WARNING, "Pool %d sent a bad extranonce1, subscription refused",
		       load_shared(pool->pool_no));
		return false;
	}
	json_t *n2 = json_array_get(res, 2);
	// Zero stands for missing or not an integer, -1 for out of range, so the two cases get
	// different messages. The range test below uses the wide JSON value, not the narrowed int:
	// 4294967300 could narrow to 4 but still ends as -1.
	sub.n2size = n2 && json_is_integer(n2) ? (int)json_integer_value(n2) : 0;
	if (n2 && json_is_integer(n2) &&
	    (json_integer_value(n2) < 0 || json_integer_value(n2) > 16))
		sub.n2size = -1;
	if (!sub.n2size) {
		applog(LOG_LEVEL_INFO, "Failed to get n2size in initiate_stratum");
		return false;
	}
	if (sub.n2size < 0) {
		applog(LOG_LEVEL_WARNING,
		       "Pool %d sent a bad extranonce2 size, subscription refused",
		       load_shared(pool->pool_no));
		return false;
	}
	return true;
}

static void store_subscription(struct pool *pool, subscription &sub)
{
	// The id, extranonce1 and both sizes change under one write lock, so a reader holding the lock
	// cannot pair a new extranonce1 with an old length. The length is in bytes: 8 hex digits give
	// 4.
	gated_wlock(&pool->session_lock);
	free(pool->sessionid);
	free(pool->nonce1);
	pool->sessionid = sub.sessionid;
	pool->nonce1 = sub.nonce1;
	pool->nonce1_len = (int)strlen(sub.nonce1) / 2;
	pool->n2size = sub.n2size;
	gated_wunlock(&pool->session_lock);
	// Ownership has passed to the pool; without this the destructor would free strings the pool
	// still points to.
	sub.sessionid = sub.nonce1 = NULL;
	if (pool->sessionid)
		applog(LOG_LEVEL_DEBUG, "Pool %d stratum session id: %s",
		       load_shared(pool->pool_no), printable_text(pool->sessionid).c_str());
}

bool auth_answer_ok(struct pool *pool, const char *line)
{
	json_error_t jerr;
	json_t *val = json_loads(line, 0, &jerr);
	json_t *res = val ? json_object_get(val, "result") : NULL;
	json_t *err = val ? json_object_get(val, "error") : NULL;
	bool ok = res && !json_is_false(res) && (!err || json_is_null(err));
	if (!ok)
		applog(LOG_LEVEL_WARNING, "pool %d JSON stratum auth failed: %s",
		       load_shared(pool->pool_no), stratum_error_text(err).c_str());
	// The error value is borrowed from this tree, so the tree is released only after the message
	// is built.
	if (val)
		json_decref(val);
	return ok;
}

bool take_subscription(struct pool *pool, const char *answer)
{
	json_error_t err;
	json_t *val = json_loads(answer, 0, &err);
	if (!val) {
		applog(LOG_LEVEL_INFO, "JSON decode failed(%d): %s", err.line, err.text);
		return false;
	}
	subscription sub;
	bool usable = read_subscription(pool, val, sub);
	json_decref(val);
	if (usable)
		store_subscription(pool, sub);
	return usable;
}

bool answer_id(const json_t *id_val, int *id)
{
	if (!id_val || !json_is_integer(id_val))
		return false;
	json_int_t value = json_integer_value(id_val);
	if (value < INT_MIN || value > INT_MAX)
		return false;
	*id = (int)value;
	return true;
}
