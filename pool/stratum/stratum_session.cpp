// Stratum subscription and authorisation: the connection, the subscription
// with session resume and one fresh retry, and the authorisation with the
// pool's method calls that arrive before its answer. What the answers say
// is read in stratum_answers.cpp.
#include "pool/stratum/stratum_session.h"

#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include "engine/run/globals.h"
#include "platform/socket.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_answers.h"
#include "pool/stratum/stratum_lines.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// A connect that the network never answers must not hold up the pool's
// reader for minutes; the session's other waits are bounded alike.
static const int connect_timeout_ms = 60000;

// The counter is read and raised under sshare_lock, the lock submit_share holds when it draws a
// share's id, so two threads cannot get the same number. The caller must not already hold that
// lock.
int next_swork_id(void)
{
	mutex_lock(&sshare_lock);
	int id = swork_id++;
	mutex_unlock(&sshare_lock);
	return id;
}

// Works on a copy because the sender writes the line end into the buffer it is given.
bool stratum_send_line(struct pool *pool, const std::string &line, const char *dump)
{
	std::string buf(line);
	int len = (int)buf.size();
	// The length is taken before the buffer grows, so it leaves out the two added bytes. A line of
	// 40 characters gets 42 bytes, with the newline at index 40 and the zero at 41.
	buf.resize(buf.size() + 2);
	return stratum_send_dumped(pool, buf.data(), len, dump ? dump : line.c_str());
}

std::string stratum_error_text(json_t *err)
{
	if (!err || json_is_null(err))
		return "(unknown reason)";
	// JSON_ENCODE_ANY lets an error that is a bare string or number be dumped too; without it
	// jansson accepts only arrays and objects.
	char *text = json_dumps(err, JSON_INDENT(3) | JSON_ENCODE_ANY);
	std::string out = text ? printable_text(text) : "(unknown reason)";
	free(text);
	return out;
}

std::string printable_text(const char *s)
{
	std::string out;
	for (const char *p = s ? s : ""; *p; p++) {
		// Where char is signed, bytes of 0x80 and above would be negative, fall below 0x20 and
		// turn UTF-8 text into question marks.
		unsigned char c = (unsigned char)*p;
		// Line breaks of indented JSON stay; other controls could move
		// the cursor or fake a log line.
		out += (c < 0x20 && c != '\n') || c == 0x7f ? '?' : (char)c;
	}
	return out;
}

// The returned text belongs to the array's item, so it must not be freed or used after the array
// is released. A missing array, an index past the end and an item that is not a string all give
// null.
const char *__json_array_string(json_t *val, unsigned int entry)
{
	if (!val || !json_is_array(val) || entry >= json_array_size(val))
		return NULL;
	json_t *item = json_array_get(val, entry);
	return json_is_string(item) ? json_string_value(item) : NULL;
}

// The caller frees the copy. Null means there was no string at that index, since running out of
// memory ends the program.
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

// Closes any earlier socket, looks the host up and connects.
static bool open_socket(struct pool *pool)
{
	// The flag and the socket change under one hold of socket_lock, so a sender that gets the lock
	// next finds the session inactive and does not write to a closed descriptor.
	mutex_lock(&pool->socket_lock);
	store_shared(pool->stratum_active, false);
	plat_close(pool->sock);
	pool->sock = PLAT_NO_SOCKET;
	mutex_unlock(&pool->socket_lock);

	struct addrinfo *servinfo = NULL;
	if (plat_lookup_stream(pool->stratum_host, pool->stratum_port, &servinfo)) {
		// The first failed lookup warns; later ones, or those after a successful authorisation,
		// are logged at info level so that retries do not flood the log.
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
	// Addresses are tried in the resolver's order until one connects. Each attempt is given its
	// own limit, so several dead addresses add up.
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
	// The line buffer is allocated on the first connection and reused by later ones.
	if (!pool->sockbuf) {
		pool->sockbuf = static_cast<char *>(calloc(STRATUM_LINE_BUF, 1));
		if (!pool->sockbuf)
			quit(1, "Failed to calloc pool sockbuf in initiate_stratum");
		pool->sockbuf_size = STRATUM_LINE_BUF;
		pool->sockbuf_len = 0;
	}
	plat_tune_stream(sock, !opt_delaynet);
	// stratum_active is still false here, so sends from other threads stay refused until the
	// subscription has succeeded.
	mutex_lock(&pool->socket_lock);
	pool->sock = sock;
	mutex_unlock(&pool->socket_lock);
	return true;
}

enum attempt_result {
	ATTEMPT_OK,
	ATTEMPT_NO_ANSWER, // nothing received: keep the session id
	ATTEMPT_BAD_ANSWER,
};

// The result separates silence from a refusal, and opened tells the caller whether there is a new
// socket to close.
static enum attempt_result subscribe_once(struct pool *pool, bool fresh, bool *opened)
{
	*opened = false;
	if (!open_socket(pool))
		return ATTEMPT_NO_ANSWER;
	*opened = true;
	// open_socket replaces the socket but not the line buffer, so bytes left from the refused
	// attempt could otherwise be read as the answer to this one.
	if (fresh)
		clear_sock(pool);

	// The lock is held while the line is built because sessionid may be freed under the write
	// lock.
	gated_rlock(&pool->session_lock);
	std::string line = subscribe_line(next_swork_id(), pool->sessionid, fresh);
	gated_runlock(&pool->session_lock);
	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG, "SEND: %s", line.c_str());
	std::string buf(line);
	buf.resize(line.size() + 2);
	// Calls the low-level sender directly, since stratum_send_line refuses a session that is not
	// active yet.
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
	bool usable = take_subscription(pool, answer);
	free(answer);
	return usable ? ATTEMPT_OK : ATTEMPT_BAD_ANSWER;
}

void set_stratum_url(struct pool *pool, const char *url)
{
	char *copy = copy_text_or_quit(url, "Failed to malloc stratum_url");
	gated_wlock(&pool->session_lock);
	char *old = pool->stratum_url;
	pool->stratum_url = copy;
	gated_wunlock(&pool->session_lock);
	free(old);
}

std::string stratum_url_text(const struct pool *pool)
{
	// The lock is the pool's, not part of what the caller may not change.
	gated_rwlock *lock = const_cast<gated_rwlock *>(&pool->session_lock);
	gated_rlock(lock);
	std::string url = text_or_empty(pool->stratum_url);
	gated_runlock(lock);
	return url;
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

	// Only this thread replaces the URL, so it may test it unlocked.
	if (!pool->stratum_url)
		set_stratum_url(pool, pool->stratum_host);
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

// Needs the active session that initiate_stratum leaves, because stratum_send_line fails without
// one.
bool auth_stratum(struct pool *pool)
{
	int id = next_swork_id();
	std::string line = authorize_line(id, pool->rpc_user, pool->rpc_pass);
	// The masked line is built without the password, which keeps it out of the protocol dump.
	std::string shown = authorize_line_masked(id, pool->rpc_user);
	bool ok = stratum_send_line(pool, line, shown.c_str());

	char *answer = NULL;
	// The first line that is not a method call is taken as the answer. If two method calls come
	// first, both are handled and freed, and the loop breaks with the third line still held.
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
	// When the send failed or no line came, ok is already false and answer is null, so only the
	// clean-up below runs.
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
