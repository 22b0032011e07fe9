// The pool's method calls: new jobs, difficulty, reconnect requests,
// version requests and messages. A job is checked field by field before
// it replaces the stored one, so the work builder only ever sees hex of
// the right lengths; a refused job leaves the previous one in place.
#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "engine/run/globals.h"
#include "platform/platform.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_answers.h"
#include "pool/stratum/stratum_lines.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_threads.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

// Reconnect requests answered inside the authorisation of a reconnect
// nest; a pool that keeps asking is not followed further.
static const int max_reconnect_depth = 3;
static thread_local int reconnect_depth;
// A pool may ask after every job; each followed request costs a new
// connection and the answers still on their way, so requests are followed
// at most once in this time.
static const long long reconnect_spacing_ms = 5000;

// A want of 0 accepts any even length, including an empty string; otherwise the length must match
// exactly. Thus 64 accepts only 64 hex digits, while 0 accepts 2 or 100 but not 3.
static bool hex_of_length(const char *s, size_t want)
{
	size_t len = strlen(s);
	if (want ? len != want : len % 2 != 0)
		return false;
	for (size_t i = 0; i < len; i++)
		if (!isxdigit((unsigned char)s[i]))
			return false;
	return true;
}

// A new job's texts, owned until they are stored.
struct notify_job {
	char *texts[7] = {}; // job id, prevhash, coinbase1, coinbase2, version, nbits, ntime
	char **merkle = NULL;
	// The destructor frees this many entries, so it must cover each slot that may hold a string.
	int merkle_count = 0;
	bool clean = false;
	~notify_job()
	{
		for (char *t : texts)
			free(t);
		for (int i = 0; i < merkle_count; i++)
			free(merkle[i]);
		free(merkle);
	}
};

// This table and the two below are parallel to notify_job's texts: entry i gives the name for
// warnings, the position in params and the required hex length. Position 4 is left out because the
// merkle list is read separately, and length 0 means any even length.
static const char *const notify_fields[7] = {"job id",  "prevhash", "coinbase1", "coinbase2",
					     "version", "nbits",    "ntime"};
static const unsigned int notify_params[7] = {0, 1, 2, 3, 5, 6, 7};
static const size_t notify_hex_len[7] = {0, 64, 0, 0, 8, 8, 8};

static bool refuse_job(struct pool *pool, const char *field)
{
	applog(LOG_LEVEL_WARNING, "Pool %d sent a mining.notify with a bad %s, job refused",
	       load_shared(pool->pool_no), field);
	return false;
}

// Fills job from params and stops at the first bad field, logging its name. Strings already read
// stay in job, whose destructor frees them when the caller returns.
static bool read_notify(struct pool *pool, json_t *params, notify_job &job)
{
	json_t *arr = json_array_get(params, 4);
	if (!arr || !json_is_array(arr))
		return refuse_job(pool, "merkle branch list");
	for (int i = 0; i < 7; i++) {
		job.texts[i] = json_array_string(params, notify_params[i]);
		if (!job.texts[i])
			return refuse_job(pool, notify_fields[i]);
		// The job id at index 0 is exempt, as it need not be hex.
		if (i > 0 && !hex_of_length(job.texts[i], notify_hex_len[i]))
			return refuse_job(pool, notify_fields[i]);
	}
	job.clean = json_is_true(json_array_get(params, 8));
	size_t count = json_array_size(arr);
	if (count) {
		job.merkle = static_cast<char **>(calloc(count, sizeof(char *)));
		if (!job.merkle)
			quit(1, "Failed to calloc merkle in parse_notify");
	}
	for (size_t i = 0; i < count; i++) {
		job.merkle[i] = json_array_string(arr, (unsigned int)i);
		// The count is raised before the check so that a branch refused for its length is freed
		// too.
		job.merkle_count = (int)i + 1;
		if (!job.merkle[i] || !hex_of_length(job.merkle[i], 64))
			return refuse_job(pool, "merkle branch");
	}
	return true;
}

// Rounds up to a multiple of 4: 449 becomes 452, and 452 stays 452.
static int round_up4(int n)
{
	return (n + 3) / 4 * 4;
}

// Moves a fully checked job into the pool, freeing the old one. The whole swap, derived lengths
// included, happens under the session write lock, so readers holding the lock see either the old
// job or the new one.
static void store_notify(struct pool *pool, notify_job &job)
{
	struct stratum_job *sj = &pool->job;
	gated_wlock(&pool->session_lock);
	// The order must match that of notify_job's texts, since old and new strings are paired by
	// index.
	char **old_texts[7] = {&sj->job_id,    &sj->prev_hash, &sj->coinbase1, &sj->coinbase2,
			       &sj->bbversion, &sj->nbit,      &sj->ntime};
	for (int i = 0; i < 7; i++) {
		free(*old_texts[i]);
		*old_texts[i] = job.texts[i];
		job.texts[i] = NULL;
	}
	for (int i = 0; i < sj->merkle_count; i++)
		free(sj->merkle[i]);
	free(sj->merkle);
	sj->merkle = job.merkle;
	sj->merkle_count = job.merkle_count;
	// Clearing the holder hands the branches to the pool; otherwise both would own the same array.
	job.merkle = NULL;
	job.merkle_count = 0;
	sj->coinbase1_len = (int)strlen(sj->coinbase1) / 2;
	sj->coinbase2_len = (int)strlen(sj->coinbase2) / 2;
	// All four parts are in bytes. The two middle sizes come from the subscription, so it has to
	// be stored before a job arrives: 40 + 4 + 4 + 60 gives 108.
	sj->coinbase_len = sj->coinbase1_len + pool->nonce1_len + pool->n2size + sj->coinbase2_len;
	sj->clean = job.clean;
	// A clean job starts the extranonce2 counter again; other jobs continue from its present
	// value.
	if (job.clean)
		pool->nonce2_counter = 0;
	// The checked field lengths make this constant: 8 + 64 + 8 + 8 + 136 is 224, doubled is 448,
	// plus 1 is 449, rounded up to 452.
	sj->header_len = round_up4(2 * ((int)strlen(sj->bbversion) + (int)strlen(sj->prev_hash) +
					(int)strlen(sj->ntime) + (int)strlen(sj->nbit) + 136) +
				   1);
	gated_wunlock(&pool->session_lock);
}

static void dump_notify(const struct stratum_job *sj)
{
	applog(LOG_LEVEL_DEBUG, "job_id: %s", sj->job_id);
	applog(LOG_LEVEL_DEBUG, "prev_hash: %s", sj->prev_hash);
	applog(LOG_LEVEL_DEBUG, "coinbase1: %s", sj->coinbase1);
	applog(LOG_LEVEL_DEBUG, "coinbase2: %s", sj->coinbase2);
	for (int i = 0; i < sj->merkle_count; i++)
		applog(LOG_LEVEL_DEBUG, "merkle%d: %s", i, sj->merkle[i]);
	applog(LOG_LEVEL_DEBUG, "bbversion: %s", sj->bbversion);
	applog(LOG_LEVEL_DEBUG, "nbit: %s", sj->nbit);
	applog(LOG_LEVEL_DEBUG, "ntime: %s", sj->ntime);
	applog(LOG_LEVEL_DEBUG, "clean: %s", sj->clean ? "yes" : "no");
}

// Joins the check and the store. The stratum_notify flag records the outcome of the latest notify,
// so a refused job clears it even though the previous job is still stored.
static bool parse_notify(struct pool *pool, json_t *params)
{
	notify_job job;
	if (!read_notify(pool, params, job)) {
		store_shared(pool->stratum_notify, false);
		return false;
	}
	store_notify(pool, job);
	if (load_shared(opt_protocol)) {
		// Only this thread writes the job, so reading it unlocked is safe.
		dump_notify(&pool->job);
	}
	mutex_lock(&stats_lock);
	total_getworks++;
	pool->getworks++;
	mutex_unlock(&stats_lock);
	store_shared(pool->stratum_notify, true);
	return true;
}

static bool parse_diff(struct pool *pool, json_t *params)
{
	json_t *item = json_array_get(params, 0);
	// A missing or non-numeric difficulty becomes 0 and is turned down without a warning, just as
	// a literal 0 is.
	double diff = item && json_is_number(item) ? json_number_value(item) : 0;
	if (diff == 0)
		return false;
	// Written as a negated comparison so that a NaN is caught along with negative values.
	if (!(diff > 0) || !isfinite(diff)) {
		applog(LOG_LEVEL_WARNING, "Pool %d sent a bad difficulty, ignored",
		       load_shared(pool->pool_no));
		return false;
	}

	gated_wlock(&pool->session_lock);
	double old = pool->job.diff;
	pool->job.diff = diff;
	gated_wunlock(&pool->session_lock);

	if (old != diff) {
		// Only a whole difficulty that fits an int is shown as one: the
		// conversion of a larger one is undefined.
		if (diff <= INT_MAX && diff == (double)(int)diff)
			applog(LOG_LEVEL_NOTICE, "Pool %d difficulty changed to %d",
			       load_shared(pool->pool_no), (int)diff);
		else
			applog(LOG_LEVEL_NOTICE, "Pool %d difficulty changed to %f",
			       load_shared(pool->pool_no), diff);
	} else {
		applog(LOG_LEVEL_DEBUG, "Pool %d difficulty set to %f", load_shared(pool->pool_no),
		       diff);
	}
	return true;
}

// A request that is not followed is still handled: inside an authorisation
// the answer is yet to come, and must not be taken for that line.
static enum method_outcome decline_reconnect(struct pool *pool, const std::string &why)
{
	applog(LOG_LEVEL_WARNING, "Pool %d asked to reconnect again %s, not followed",
	       load_shared(pool->pool_no), why.c_str());
	return METHOD_HANDLED;
}

static enum method_outcome parse_reconnect(struct pool *pool, json_t *params)
{
	if (reconnect_depth >= max_reconnect_depth)
		return decline_reconnect(pool, "while reconnecting");
	long long now = plat_monotonic_ms();
	if (pool->reconnect_ms && now - pool->reconnect_ms < reconnect_spacing_ms)
		return decline_reconnect(
			pool, "within " + std::to_string(reconnect_spacing_ms / 1000) + " seconds");
	const char *host = __json_array_string(params, 0);
	const char *port = __json_array_string(params, 1);
	std::string old_host(pool->stratum_host ? pool->stratum_host : "");
	std::string address = std::string(host ? host : old_host.c_str()) + ":" +
			      (port ? port : (pool->stratum_port ? pool->stratum_port : ""));
	if (address.size() > STRATUM_MAX_HOST || !extract_sockaddr(pool, address.c_str()))
		return METHOD_NOT_HANDLED;
	pool->reconnect_ms = now;

	set_stratum_url(pool, pool->stratum_host);
	applog(LOG_LEVEL_NOTICE, "Reconnect requested from pool %d to %s",
	       load_shared(pool->pool_no), printable_text(address.c_str()).c_str());
	// The credentials go wherever the pool sends us; the user must see it.
	if (strcasecmp(old_host.c_str(), pool->stratum_host) != 0)
		applog(LOG_LEVEL_WARNING, "Pool %d is moving from host %s to host %s",
		       load_shared(pool->pool_no), printable_text(old_host.c_str()).c_str(),
		       printable_text(pool->stratum_host).c_str());

	// Answers come on the connection their submits went out on, which
	// closes now: the shares still waiting for one are given up.
	clear_stratum_shares(pool);
	reconnect_depth++;
	bool ok = restart_stratum(pool);
	reconnect_depth--;
	return ok ? METHOD_RECONNECTED : METHOD_NOT_HANDLED;
}

bool send_version(struct pool *pool, json_t *val)
{
	int id = 0;
	if (!answer_id(json_object_get(val, "id"), &id) || !id)
		return false;
	return stratum_send_line(pool, version_line(id));
}

static bool show_message(struct pool *pool, json_t *params)
{
	const char *msg = __json_array_string(params, 0);
	if (!msg)
		return false;
	applog(LOG_LEVEL_NOTICE, "Pool %d message: %s", load_shared(pool->pool_no),
	       printable_text(msg).c_str());
	return true;
}

static enum method_outcome dispatch(struct pool *pool, json_t *val, const char *method)
{
	json_t *params = json_object_get(val, "params");
	if (!strncasecmp(method, "mining.notify", 13))
		return parse_notify(pool, params) ? METHOD_HANDLED : METHOD_NOT_HANDLED;
	if (!strncasecmp(method, "mining.set_difficulty", 21) && parse_diff(pool, params))
		return METHOD_HANDLED;
	if (!strncasecmp(method, "client.reconnect", 16)) {
		enum method_outcome outcome = parse_reconnect(pool, params);
		if (outcome != METHOD_NOT_HANDLED)
			return outcome;
	}
	if (!strncasecmp(method, "client.get_version", 18) && send_version(pool, val))
		return METHOD_HANDLED;
	if (!strncasecmp(method, "client.show_message", 19))
		return show_message(pool, params) ? METHOD_HANDLED : METHOD_NOT_HANDLED;
	return METHOD_NOT_HANDLED;
}

// A line without a method, such as an answer to a share, is reported as not handled rather than as
// an error. A method carrying a non-null error is logged and not dispatched.
enum method_outcome parse_method_outcome(struct pool *pool, const char *s)
{
	if (!s)
		return METHOD_NOT_HANDLED;
	json_error_t err;
	json_t *val = json_loads(s, 0, &err);
	if (!val) {
		applog(LOG_LEVEL_INFO, "JSON decode failed(%d): %s", err.line, err.text);
		return METHOD_NOT_HANDLED;
	}
	enum method_outcome outcome = METHOD_NOT_HANDLED;
	json_t *method = json_object_get(val, "method");
	json_t *error = json_object_get(val, "error");
	if (method && error && !json_is_null(error))
		applog(LOG_LEVEL_INFO, "JSON-RPC method decode failed: %s",
		       stratum_error_text(error).c_str());
	else if (method && json_is_string(method))
		outcome = dispatch(pool, val, json_string_value(method));
	// The method name and params are borrowed from this tree, so it must outlive the dispatch,
	// including a nested restart.
	json_decref(val);
	return outcome;
}

// Folds a followed reconnect into true. On false, handle_line goes on to treat the same line as an
// answer.
bool parse_method(struct pool *pool, char *s)
{
	return parse_method_outcome(pool, s) != METHOD_NOT_HANDLED;
}
