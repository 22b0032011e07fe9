// Stratum transport: URL splitting, sending one line, waiting for data,
// draining, and closing or shutting down the connection. Receiving lines
// is in stratum_recv.cpp.
#include "pool/stratum/stratum_transport.h"

#include <stdlib.h>
#include <string.h>

#include "engine/run/globals.h"
#include "platform/socket.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_session.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

// Splits a pool's URL into host and port, and sends lines over, drains and closes the pool's
// single socket. A send goes through stratum_send_dumped, which takes socket_lock and checks
// stratum_active before __stratum_send writes the bytes. The socket and that flag are changed
// under the same lock. A failed send only shuts the socket down, while suspend_stratum closes it
// and empties the line buffer. restart_stratum joins these steps to a new subscription and
// authorisation.
static char *copy_text(const char *text, size_t len)
{
	char *copy = strndup(text, len);
	if (!copy)
		quit(1, "Failed to malloc in extract_sockaddr");
	return copy;
}

bool extract_sockaddr(struct pool *pool, const char *url)
{
	if (!url)
		return false;
	const char *addr = strstr(url, "//");
	addr = addr ? addr + 2 : url;

	const char *open = strchr(addr, '['), *close = strchr(addr, ']');
	// With a bracketed IPv6 address the search starts at the closing bracket, so colons inside the
	// address are not taken for the port's. "//[::1]:3333" gives host "[::1]" and port "3333".
	const char *sep = open && close && open < close ? strchr(close, ':') : strchr(addr, ':');
	size_t host_len = sep ? (size_t)(sep - addr) : strlen(addr);
	const char *port = "80";
	size_t port_len = 2;
	if (sep) {
		port = sep + 1;
		// A path after the port is no part of it.
		port_len = strcspn(port, "/");
		if (!port_len)
			return false;
		if (port_len > 5)
			port_len = 5;
	}
	if (!host_len || host_len > STRATUM_MAX_HOST)
		return false;

	free(pool->stratum_host);
	free(pool->stratum_port);
	pool->stratum_host = copy_text(addr, host_len);
	pool->stratum_port = copy_text(port, port_len);
	return true;
}

static void count_sent(struct pool *pool, size_t bytes)
{
	// Sends reach this with socket_lock held, so the order is socket_lock, then stats_lock;
	// sending while holding stats_lock could deadlock.
	mutex_lock(&stats_lock);
	pool->stats.times_sent++;
	pool->stats.bytes_sent += bytes;
	pool->stats.net_bytes_sent += bytes;
	mutex_unlock(&stats_lock);
}

enum stratum_send_result __stratum_send(struct pool *pool, char *s, int len)
{
	s[len] = '\n';
	s[len + 1] = '\0';
	size_t total = (size_t)len + 1, sent = 0;
	// A send may take only part of the line. With 101 bytes in total and 60 accepted, the next
	// round sends 41 from offset 60. Each round waits up to a second anew.
	while (sent < total) {
		if (plat_wait_writable(pool->sock, 1000) != 1)
			return STRATUM_SELECT_FAILED;
		ssize_t n = plat_send(pool->sock, s + sent, total - sent);
		if (n < 0) {
			if (!plat_would_block())
				return STRATUM_SEND_FAILED;
			// Would-block counts as nothing sent, and the loop waits for the socket again.
			n = 0;
		}
		sent += (size_t)n;
	}
	count_sent(pool, total);
	return STRATUM_SENT;
}

bool stratum_send_dumped(struct pool *pool, char *s, int len, const char *dump)
{
	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG, "SEND: %s", dump);

	enum stratum_send_result ret = STRATUM_INACTIVE;
	mutex_lock(&pool->socket_lock);
	if (load_shared(pool->stratum_active))
		ret = __stratum_send(pool, s, len);
	// Released before the switch because shutdown_stratum takes the same lock.
	mutex_unlock(&pool->socket_lock);

	switch (ret) {
	case STRATUM_SENT:
		return true;
	case STRATUM_SEND_FAILED:
		applog(LOG_LEVEL_DEBUG, "Failed to send in stratum_send");
		shutdown_stratum(pool);
		break;
	case STRATUM_INACTIVE:
		applog(LOG_LEVEL_DEBUG, "Stratum send failed due to no pool stratum_active");
		break;
	case STRATUM_SELECT_FAILED:
		applog(LOG_LEVEL_DEBUG, "Write select failed on pool %d sock",
		       load_shared(pool->pool_no));
		shutdown_stratum(pool);
		break;
	}
	return false;
}

bool stratum_send(struct pool *pool, char *s, int len)
{
	return stratum_send_dumped(pool, s, len, s);
}

bool socket_full(struct pool *pool, bool wait)
{
	return plat_wait_readable(pool->sock, wait ? 60000 : 1000) == 1;
}

bool sock_full(struct pool *pool)
{
	// Buffered bytes have already left the socket, so waiting on the socket alone could miss them.
	if (pool->sockbuf_len > 0)
		return true;
	return socket_full(pool, false);
}

static void empty_sockbuf(struct pool *pool)
{
	pool->sockbuf_len = 0;
	if (pool->sockbuf)
		pool->sockbuf[0] = '\0';
}

void clear_sock(struct pool *pool)
{
	mutex_lock(&pool->socket_lock);
	// Each receive overwrites the start of the buffer, and the chunk size is smaller than the
	// buffer. The loop ends once a receive returns nothing or fails.
	while (pool->sock != PLAT_NO_SOCKET && pool->sockbuf &&
	       plat_recv(pool->sock, pool->sockbuf, STRATUM_RECV_CHUNK) > 0)
		;
	mutex_unlock(&pool->socket_lock);
	empty_sockbuf(pool);
}

void suspend_stratum(struct pool *pool)
{
	empty_sockbuf(pool);
	applog(LOG_LEVEL_INFO, "Closing socket for stratum pool %d", load_shared(pool->pool_no));

	mutex_lock(&pool->socket_lock);
	store_shared(pool->stratum_notify, false);
	store_shared(pool->stratum_active, false);
	plat_close(pool->sock);
	pool->sock = PLAT_NO_SOCKET;
	mutex_unlock(&pool->socket_lock);
}

void shutdown_stratum(struct pool *pool)
{
	applog(LOG_LEVEL_INFO, "Closing socket for stratum pool %d", load_shared(pool->pool_no));

	mutex_lock(&pool->socket_lock);
	store_shared(pool->stratum_notify, false);
	store_shared(pool->stratum_active, false);
	// The descriptor stays open because the reader may still be waiting on it; closing it here
	// could let its number be reused under that thread.
	plat_shutdown(pool->sock);
	mutex_unlock(&pool->socket_lock);
}

void keep_configured_address(struct pool *pool)
{
	if (pool->conf_stratum_host)
		return;
	pool->conf_stratum_host = copy_text(text_or_empty(pool->stratum_host), STRATUM_MAX_HOST);
	pool->conf_stratum_port = copy_text(text_or_empty(pool->stratum_port), STRATUM_MAX_HOST);
}

// False when the pool is at its configured address already (or has none).
static bool back_to_configured_address(struct pool *pool)
{
	const char *host = pool->conf_stratum_host, *port = pool->conf_stratum_port;
	if (!host || !port ||
	    (!strcmp(host, text_or_empty(pool->stratum_host)) &&
	     !strcmp(port, text_or_empty(pool->stratum_port))))
		return false;
	applog(LOG_LEVEL_WARNING, "Pool %d cannot be reached at %s:%s, back to %s:%s",
	       load_shared(pool->pool_no),
	       printable_text(text_or_empty(pool->stratum_host)).c_str(),
	       printable_text(text_or_empty(pool->stratum_port)).c_str(),
	       printable_text(host).c_str(), printable_text(port).c_str());
	free(pool->stratum_host);
	free(pool->stratum_port);
	pool->stratum_host = copy_text(host, STRATUM_MAX_HOST);
	pool->stratum_port = copy_text(port, STRATUM_MAX_HOST);
	set_stratum_url(pool, host);
	return true;
}

static bool start_session(struct pool *pool)
{
	return initiate_stratum(pool) && auth_stratum(pool);
}

bool restart_stratum(struct pool *pool)
{
	if (load_shared(pool->stratum_active))
		suspend_stratum(pool);
	if (start_session(pool))
		return true;
	return back_to_configured_address(pool) && start_session(pool);
}
