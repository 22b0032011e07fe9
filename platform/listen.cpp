// Listening TCP sockets with POSIX calls.
#include "platform/listen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listening socket is created, bound, started and then polled for connections, in that order,
// with the descriptor as the only state passed between the steps. A failed bind or start leaves
// the socket open, so the caller still has to close it.
int plat_listen_socket(void)
{
	int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (sock < 0)
		return -1;
	int on = 1;
	setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	return sock;
}

bool plat_listen_bind(int sock, uint32_t addr, int port)
{
	struct sockaddr_in sa;
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)port);
	sa.sin_addr.s_addr = htonl(addr);
	return bind(sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) == 0;
}

bool plat_listen_start(int sock, int backlog)
{
	if (listen(sock, backlog) != 0)
		return false;
	// Reading the flags first keeps those already set when O_NONBLOCK is added.
	int flags = fcntl(sock, F_GETFL);
	return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

int plat_accept(int sock, uint32_t *addr, char *addr_text, size_t addr_text_size)
{
	struct sockaddr_in sa;
	socklen_t len = sizeof(sa);
	// The flags are given again because on Linux an accepted socket does not inherit them from the
	// listening one.
	int client = accept4(sock, reinterpret_cast<struct sockaddr *>(&sa), &len,
			     SOCK_NONBLOCK | SOCK_CLOEXEC);
	if (client < 0)
		return -1;
	*addr = ntohl(sa.sin_addr.s_addr);
	// A buffer too short for the text yields an empty string, and the connection is still
	// returned.
	if (!inet_ntop(AF_INET, &sa.sin_addr, addr_text, (socklen_t)addr_text_size) &&
	    addr_text_size)
		addr_text[0] = '\0';
	return client;
}

bool plat_accept_error_passes(int err)
{
	switch (err) {
	case EAGAIN:
	case EINTR:
	case ECONNABORTED:
	case EPROTO:
	case EPERM:
	case EMFILE:
	case ENFILE:
	case ENOBUFS:
	case ENOMEM:
	case ENETDOWN:
	case ENOPROTOOPT:
	case EHOSTDOWN:
	case ENONET:
	case EHOSTUNREACH:
	case EOPNOTSUPP:
	case ENETUNREACH:
		return true;
	default:
		return false;
	}
}

void plat_close_socket(int sock)
{
	// Accepts the -1 of a failed call, so callers need no test of their own.
	if (sock < 0)
		return;
	shutdown(sock, SHUT_RDWR);
	close(sock);
}
