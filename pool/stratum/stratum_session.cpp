// Stratum subscription and authorisation. The pool's answers are checked
// before they are stored: an extranonce1 that is not hex of whole bytes,
// an extranonce2 size outside 1 to 16 or an overlong session id is
// refused with a warning that names it.
#include "pool/stratum/stratum_session.h"

#include <ctype.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "engine/run/globals.h"
#include "platform/socket.h"
#include "pool/pool.h"
#include "pool/stratum/stratum_lines.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// A connect that the network never answers must not hold up the pool's
// reader for minutes; the session's other waits are bounded alike.
static const int connect_timeout_ms = 60000;

int next_swork_id(void)
{
	mutex_lock(&sshare_lock);
	int id = swork_id++;
	mutex_unlock(&sshare_lock);
	return id;
}

bool stratum_send_line(struct pool *pool, const std::string &line, const char *dump)
{
	std::string buf(line);
	int len = (int)buf.size();
	buf.resize(buf.size() + 2);
	return stratum_send_dumped(pool, buf.data(), len, dump ? dump : line.c_str());
}

std::string stratum_error_text(json_t *err)
{
	if (!err || json_is_null(err))
		return "(unknown reason)";
	char *text = json_dumps(err, JSON_INDENT(3) | JSON_ENCODE_ANY);
	std::string out = text ? printable_text(text) : "(unknown reason)";
	free(text);
	return out;
}

std::string printable_text(const char *s)
{
	std::string out;
	for (const char *p = s ? s : ""; *p; p++) {
		unsigned char c = (unsigned char)*p;
		// Line breaks of indented JSON stay; other controls could move
		// the cursor or fake a log line.
		out += (c < 0x20 && c != '\n') || c == 0x7f ? '?' : (char)c;
	}
	return out;
}

const char *__json_array_string(json_t *val, unsigned int entry)
{
	if (!val || !json_is_array(val) || entry >= json_array_size(val))
		return NULL;
	json_t *item = json_array_get(val, entry);
	return json_is_string(item) ? json_string_value(item) : NULL;
}

char *json_array_string(json_t *val, unsigned int entry)
{
	const char *s = __json_array_string(val, entry);
	if (!s)
		return NULL;
	char *copy = strdup(s);
	if (!copy)
		quit(1, "Failed to malloc in json_array_string");
	return copy;
}

static bool is_hex(const char *s, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (!isxdigit((unsigned char)s[i]))
			return false;
	return true;
}

// Closes any earlier socket, looks the host up and connects.
static bool open_socket(struct pool *pool)
{
	mutex_lock(&pool->socket_lock);
	store_shared(pool->stratum_active, false);
	plat_close(pool->sock);
	pool->sock = PLAT_NO_SOCKET;
	mutex_unlock(&pool->socket_lock);

	struct addrinfo *servinfo = NULL;
	if (plat_lookup_stream(pool->stratum_host, pool->stratum_port, &servinfo)) {
		if (!load_shared(pool->probed)) {
			applog(LOG_LEVEL_WARNING, "Failed to resolve (?wrong URL) %s:%s",
			       text_or_empty(pool->stratum_host),
			       text_or_empty(pool->stratum_port));
			store_shared(pool->probed, true);
		} else {
			applog(LOG_LEVEL_INFO, "Failed to getaddrinfo for %s:%s",
			       text_or_empty(pool->stratum_host),
			       text_or_empty(pool->stratum_port));
		}
		return false;
	}
	int sock = PLAT_NO_SOCKET;
	for (struct addrinfo *p = servinfo; p && sock == PLAT_NO_SOCKET; p = p->ai_next) {
		sock = plat_connect(p, connect_timeout_ms);
		if (sock == PLAT_NO_SOCKET)
			applog(LOG_LEVEL_DEBUG, "Failed connect");
	}
	plat_freeaddrinfo(servinfo);
	if (sock == PLAT_NO_SOCKET) {
		applog(LOG_LEVEL_INFO, "Failed to find a stratum servinfo on %s:%s",
		       text_or_empty(pool->stratum_host), text_or_empty(pool->stratum_port));
		return false;
	}
	if (!pool->sockbuf) {
		pool->sockbuf = static_cast<char *>(calloc(STRATUM_LINE_BUF, 1));
		if (!pool->sockbuf)
			quit(1, "Failed to calloc pool sockbuf in initiate_stratum");
		pool->sockbuf_size = STRATUM_LINE_BUF;
		pool->sockbuf_len = 0;
	}
	plat_tune_stream(sock, !opt_delaynet);
	mutex_lock(&pool->socket_lock);
	pool->sock = sock;
	mutex_unlock(&pool->socket_lock);
	return true;
}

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
	gated_wlock(&pool->session_lock);
	free(pool->sessionid);
	free(pool->nonce1);
	pool->sessionid = sub.sessionid;
	pool->nonce1 = sub.nonce1;
	pool->nonce1_len = (int)strlen(sub.nonce1) / 2;
	pool->n2size = sub.n2size;
	gated_wunlock(&pool->session_lock);
	sub.sessionid = sub.nonce1 = NULL;
	if (pool->sessionid)
		applog(LOG_LEVEL_DEBUG, "Pool %d stratum session id: %s",
		       load_shared(pool->pool_no), pool->sessionid);
}

enum attempt_result {
	ATTEMPT_OK,
	ATTEMPT_NO_ANSWER, // nothing received: keep the session id
	ATTEMPT_BAD_ANSWER,
};

static enum attempt_result subscribe_once(struct pool *pool, bool fresh, bool *opened)
{
	*opened = false;
	if (!open_socket(pool))
		return ATTEMPT_NO_ANSWER;
	*opened = true;
	if (fresh)
		clear_sock(pool);

	gated_rlock(&pool->session_lock);
	std::string line = subscribe_line(next_swork_id(), pool->sessionid, fresh);
	gated_runlock(&pool->session_lock);
	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG, "SEND: %s", line.c_str());
	std::string buf(line);
	buf.resize(line.size() + 2);
	if (__stratum_send(pool, buf.data(), (int)line.size()) != STRATUM_SENT) {
		applog(LOG_LEVEL_DEBUG, "Failed to send s in initiate_stratum");
		return ATTEMPT_NO_ANSWER;
	}
	if (!socket_full(pool, true)) {
		applog(LOG_LEVEL_DEBUG, "Timed out waiting for response in initiate_stratum");
		return ATTEMPT_NO_ANSWER;
	}
	char *answer = recv_line(pool);
	if (!answer)
		return ATTEMPT_NO_ANSWER;

	json_error_t err;
	json_t *val = json_loads(answer, 0, &err);
	free(answer);
	if (!val) {
		applog(LOG_LEVEL_INFO, "JSON decode failed(%d): %s", err.line, err.text);
		return ATTEMPT_BAD_ANSWER;
	}
	subscription sub;
	bool ok = read_subscription(pool, val, sub);
	json_decref(val);
	if (!ok)
		return ATTEMPT_BAD_ANSWER;
	store_subscription(pool, sub);
	return ATTEMPT_OK;
}

bool initiate_stratum(struct pool *pool)
{
	bool fresh = false, opened = false;
	for (;;) {
		enum attempt_result res = subscribe_once(pool, fresh, &opened);
		if (res == ATTEMPT_OK)
			break;
		if (res == ATTEMPT_BAD_ANSWER && !fresh) {
			gated_wlock(&pool->session_lock);
			free(pool->sessionid);
			free(pool->nonce1);
			pool->sessionid = pool->nonce1 = NULL;
			gated_wunlock(&pool->session_lock);
			applog(LOG_LEVEL_DEBUG, "Failed to resume stratum, trying afresh");
			fresh = true;
			continue;
		}
		applog(LOG_LEVEL_DEBUG, "Initiate stratum failed");
		if (opened)
			suspend_stratum(pool);
		return false;
	}

	if (!pool->stratum_url) {
		pool->stratum_url = strdup(pool->stratum_host);
		if (!pool->stratum_url)
			quit(1, "Failed to malloc in initiate_stratum");
	}
	mutex_lock(&pool->socket_lock);
	store_shared(pool->stratum_active, true);
	mutex_unlock(&pool->socket_lock);
	gated_wlock(&pool->session_lock);
	pool->job.diff = 1.0;
	gated_wunlock(&pool->session_lock);
	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG,
		       "Pool %d confirmed mining.subscribe with extranonce1 %s extran2size %d",
		       load_shared(pool->pool_no), pool->nonce1, pool->n2size);
	return true;
}

static bool auth_answer_ok(struct pool *pool, const char *line)
{
	json_error_t jerr;
	json_t *val = json_loads(line, 0, &jerr);
	json_t *res = val ? json_object_get(val, "result") : NULL;
	json_t *err = val ? json_object_get(val, "error") : NULL;
	bool ok = res && !json_is_false(res) && (!err || json_is_null(err));
	if (!ok)
		applog(LOG_LEVEL_WARNING, "pool %d JSON stratum auth failed: %s",
		       load_shared(pool->pool_no), stratum_error_text(err).c_str());
	if (val)
		json_decref(val);
	return ok;
}

bool auth_stratum(struct pool *pool)
{
	int id = next_swork_id();
	std::string line = authorize_line(id, pool->rpc_user, pool->rpc_pass);
	std::string shown = authorize_line_masked(id, pool->rpc_user);
	bool ok = stratum_send_line(pool, line, shown.c_str());

	char *answer = NULL;
	while (ok) {
		answer = recv_line(pool);
		if (!answer) {
			ok = false;
			break;
		}
		enum method_outcome outcome = parse_method_outcome(pool, answer);
		if (outcome == METHOD_NOT_HANDLED)
			break;
		free(answer);
		answer = NULL;
		// The reconnect authorised a new session and consumed its answer.
		if (outcome == METHOD_RECONNECTED)
			return true;
	}
	if (ok)
		ok = auth_answer_ok(pool, answer);
	free(answer);
	if (!ok) {
		suspend_stratum(pool);
		return false;
	}
	applog(LOG_LEVEL_INFO, "Stratum authorisation success for pool %d",
	       load_shared(pool->pool_no));
	store_shared(pool->probed, true);
	successful_connect = true;
	return true;
}
