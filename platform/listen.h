// The listening side of TCP for the RPC API: a bound, listening IPv4
// socket, accepting without blocking, and closing. Every descriptor is
// close-on-exec, so a restart by re-execution inherits none. -1 is "no
// socket"; failures leave their error number in errno.
#pragma once

#include <cstddef>
#include <cstdint>

// A TCP socket for IPv4 with address reuse (a restarted program binds its
// port again while old connections linger); -1 on failure.
int plat_listen_socket(void);

// Binds sock to addr (host byte order) and port; false on failure.
bool plat_listen_bind(int sock, uint32_t addr, int port);

// Starts listening with backlog waiting connections; the socket becomes
// non-blocking. False on failure.
bool plat_listen_start(int sock, int backlog);

// Takes one waiting connection as a non-blocking socket, with the peer's
// address (host byte order) and its dotted text in addr_text (16 bytes
// suffice). -1 when none is waiting (errno EAGAIN) or on failure.
int plat_accept(int sock, uint32_t *addr, char *addr_text, size_t addr_text_size);

// True for accept errors that pass: nothing waiting, a connection that
// went away, a signal, or descriptors or memory that run short for now.
bool plat_accept_error_passes(int err);

// Shuts a socket down both ways and closes it.
void plat_close_socket(int sock);
