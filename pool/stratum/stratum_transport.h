// The stratum transport: one TCP connection per pool carrying lines of
// JSON text. Splits a stratum URL into host and port, sends one line at a
// time, gathers received bytes into the pool's line buffer and hands out
// one complete line at a time, drains and closes the connection.
//
// Ownership: the thread that reads the pool's lines (the pool test while
// it sets the session up, then the pool's receive thread) owns the line
// buffer and is the only one that closes the socket. Any other thread
// (the send thread) that finds the connection broken only shuts it down
// under socket_lock; the reader then sees the failure and closes it.
#pragma once

#include <stddef.h>

struct pool;

enum stratum_send_result {
	STRATUM_SENT = 0,          // the whole line was sent
	STRATUM_SELECT_FAILED = 1, // not writable within 1 second, or the wait failed
	STRATUM_SEND_FAILED = 2,   // an error other than would-block
	STRATUM_INACTIVE = 3,      // the session was not active; nothing tried
};

enum {
	STRATUM_LINE_BUF = 8192,        // session lines are built in buffers this size
	STRATUM_RECV_CHUNK = 8188,      // bytes one receive reads at most
	STRATUM_MAX_LINE = 1024 * 1024, // longer lines fail the connection
	STRATUM_MAX_HOST = 255,         // longest host text used
	STRATUM_MAX_SESSION_ID = 1024,  // longest session id stored
};

// Splits url into the pool's stratum_host and stratum_port ("80" without
// a port). False, with host and port unchanged, for an empty host, a ":"
// without a port, or a host over STRATUM_MAX_HOST characters.
bool extract_sockaddr(struct pool *pool, const char *url);

// Sends s and a newline; the caller holds socket_lock (or the session is
// not active yet). s needs room for two more bytes after its len.
enum stratum_send_result __stratum_send(struct pool *pool, char *s, int len);
// The same under socket_lock, only on an active session. A failed send
// shuts the connection down (the reader closes it). True when sent.
bool stratum_send(struct pool *pool, char *s, int len);
// stratum_send that shows dump instead of the line in the protocol dump.
bool stratum_send_dumped(struct pool *pool, char *s, int len, const char *dump);

// Waits for the socket to become readable: up to 60 seconds with wait,
// else up to 1 second.
bool socket_full(struct pool *pool, bool wait);
// True at once while a line is buffered, else socket_full(pool, false).
bool sock_full(struct pool *pool);
// Drops everything waiting on the socket and in the line buffer.
void clear_sock(struct pool *pool);

// The next line as a new text that the caller frees, or null (time-out,
// closed or failed connection, or a line over STRATUM_MAX_LINE). Reader
// thread only.
char *recv_line(struct pool *pool);

// Closes the connection and empties the line buffer. Reader thread only.
void suspend_stratum(struct pool *pool);
// Marks the session inactive and shuts the socket down without closing
// it; any thread.
void shutdown_stratum(struct pool *pool);

// Keeps the pool's present host and port as the address it was configured
// with; called when its session is first started.
void keep_configured_address(struct pool *pool);

// Closes an active session, then subscribes and authorises anew. A pool
// that a reconnect request moved elsewhere and that fails there goes back
// to its configured address and tries there at once. Reader thread only.
bool restart_stratum(struct pool *pool);
