// Receiving stratum lines: gathers bytes into the pool's line buffer until
// a line is complete and hands out one line at a time. The buffer is
// counted by length, so a NUL byte from the pool costs only the line it
// is in, and a line that passes STRATUM_MAX_LINE fails the connection
// instead of growing the buffer without end.
#include <stdlib.h>
#include <string.h>

#include "engine/run/globals.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/repeat_gate.h"
#include "support/util.h"
#include "support/shared.h"

static void recalloc_sock(struct pool *pool, size_t extra)
{
	size_t old = (size_t)pool->sockbuf_len;
	size_t need = old + extra + 1;
	if (need < (size_t)pool->sockbuf_size)
		return;
	size_t size = need / STRATUM_LINE_BUF * STRATUM_LINE_BUF + STRATUM_LINE_BUF;
	char *grown = static_cast<char *>(realloc(pool->sockbuf, size));
	if (!grown)
		quit(1, "Failed to realloc pool sockbuf in recalloc_sock");
	memset(grown + old, 0, size - old);
	pool->sockbuf = grown;
	pool->sockbuf_size = (int)size;
}

static void append_chunk(struct pool *pool, const char *chunk, size_t len)
{
	recalloc_sock(pool, len);
	memcpy(pool->sockbuf + pool->sockbuf_len, chunk, len);
	pool->sockbuf_len += (int)len;
	pool->sockbuf[pool->sockbuf_len] = '\0';
}

static bool buffer_has_line(const struct pool *pool)
{
	return pool->sockbuf_len > 0 && memchr(pool->sockbuf, '\n', pool->sockbuf_len);
}

// The connection is dropped as if the pool had closed it, and counted so;
// a pool that does it on every connection says it once in a while.
static void too_long(struct pool *pool)
{
	int repeated;
	if (pool->long_line_gate.due(plat_monotonic_ms() / 1000.0, &repeated))
		applog(LOG_LEVEL_WARNING,
		       "Pool %d sent a stratum line longer than %d bytes, dropping the connection%s",
		       load_shared(pool->pool_no), STRATUM_MAX_LINE,
		       repeat_suffix(repeated).c_str());
}

// Reads until the buffer holds a newline or 60 seconds have passed since
// start. False when nothing came at all (the socket is drained then).
static bool gather(struct pool *pool, const struct timeval *start)
{
	if (!socket_full(pool, true)) {
		applog(LOG_LEVEL_DEBUG, "Timed out waiting for data on socket_full");
		clear_sock(pool);
		return false;
	}
	char chunk[STRATUM_LINE_BUF];
	struct timeval now;
	do {
		memset(chunk, 0, sizeof(chunk));
		ssize_t n = plat_recv(pool->sock, chunk, STRATUM_RECV_CHUNK);
		if (n == 0) {
			applog(LOG_LEVEL_DEBUG, "Socket closed waiting in recv_line");
			suspend_stratum(pool);
			break;
		}
		if (n < 0) {
			if (plat_would_block() && socket_full(pool, false)) {
				qxtime(&now);
				continue;
			}
			applog(LOG_LEVEL_DEBUG, "Failed to recv sock in recv_line");
			suspend_stratum(pool);
			break;
		}
		append_chunk(pool, chunk, (size_t)n);
		if (!buffer_has_line(pool) && pool->sockbuf_len > STRATUM_MAX_LINE) {
			too_long(pool);
			suspend_stratum(pool);
			break;
		}
		qxtime(&now);
	} while (!buffer_has_line(pool) && tdiff(&now, start) < 60);
	return true;
}

// Removes the first n bytes of the buffer.
static void consume(struct pool *pool, size_t n)
{
	size_t left = (size_t)pool->sockbuf_len - n;
	memmove(pool->sockbuf, pool->sockbuf + n, left);
	pool->sockbuf_len = (int)left;
	pool->sockbuf[left] = '\0';
}

static char *hand_out(struct pool *pool, const char *line, size_t len, size_t used)
{
	char *copy = strndup(line, len);
	if (!copy)
		quit(1, "Failed to malloc in recv_line");
	consume(pool, used);

	mutex_lock(&stats_lock);
	pool->stats.times_received++;
	pool->stats.bytes_received += len;
	pool->stats.net_bytes_received += len;
	mutex_unlock(&stats_lock);
	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG, "RECVD: %s", copy);
	return copy;
}

char *recv_line(struct pool *pool)
{
	struct timeval start, now;
	qxtime(&start);
	for (;;) {
		if (!buffer_has_line(pool) && !gather(pool, &start))
			return NULL;

		size_t skip = 0, total = (size_t)pool->sockbuf_len;
		while (skip < total && pool->sockbuf[skip] == '\n')
			skip++;
		if (skip == total) {
			applog(LOG_LEVEL_DEBUG,
			       "Failed to parse a \\n terminated string in recv_line");
			clear_sock(pool);
			return NULL;
		}
		const char *line = pool->sockbuf + skip;
		const char *end = static_cast<const char *>(memchr(line, '\n', total - skip));
		size_t len = end ? (size_t)(end - line) : total - skip;
		size_t used = end ? skip + len + 1 : total;
		if (!memchr(line, '\0', len))
			return hand_out(pool, line, len, used);

		applog(LOG_LEVEL_WARNING, "Pool %d sent a stratum line holding a NUL byte, dropped",
		       load_shared(pool->pool_no));
		consume(pool, used);
		qxtime(&now);
		if (tdiff(&now, &start) >= 60)
			return NULL;
	}
}
