// Client-side TCP sockets: name lookup, a connect bounded in time, waits
// for readability and writability, and sends that never raise SIGPIPE.
// A socket is a plain descriptor; -1 is "no socket" (0 is a valid
// descriptor). Every socket made here is non-blocking and close-on-exec,
// so a restart by re-execution never inherits a pool connection.
// Nothing here logs; failures come back as -1 or false with errno set.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct addrinfo;

enum {
	PLAT_NO_SOCKET = -1
};

// Looks host and port up for stream sockets of any address family.
// Returns 0 and a list the caller frees with plat_freeaddrinfo, or the
// getaddrinfo error code. A host written in brackets ("[::1]") is looked
// up without them.
int plat_lookup_stream(const char *host, const char *port, struct addrinfo **out);
void plat_freeaddrinfo(struct addrinfo *list);

// Connects to one address within timeout_ms. Returns the connected
// non-blocking, close-on-exec descriptor, or -1 (errno tells why;
// ETIMEDOUT when the time ran out).
int plat_connect(const struct addrinfo *addr, int timeout_ms);

// TCP keep-alive on, and TCP no-delay on unless delay is wanted.
void plat_tune_stream(int fd, bool nodelay);

// Waits up to timeout_ms for fd to become readable (or writable).
// Returns 1 when it did, 0 when the time ran out, -1 on an error or when
// fd is -1. A hang-up or error condition counts as readable, so that the
// following receive reports it.
int plat_wait_readable(int fd, int timeout_ms);
int plat_wait_writable(int fd, int timeout_ms);

// One send or receive on a non-blocking socket. send never raises
// SIGPIPE. Both return the byte count, or -1 with errno; recv returns 0
// when the peer closed the connection.
ssize_t plat_send(int fd, const void *buf, size_t len);
ssize_t plat_recv(int fd, void *buf, size_t len);

// True when the last failed send or receive only had to wait
// (EAGAIN, EWOULDBLOCK or EINTR).
bool plat_would_block(void);

// Ends both directions of the connection without releasing the
// descriptor: a thread blocked in a wait on it wakes up, and the number
// cannot be reused under it. Harmless on -1.
void plat_shutdown(int fd);

// Releases the descriptor; harmless on -1.
void plat_close(int fd);
