// Client-side TCP sockets over POSIX: getaddrinfo, a non-blocking connect
// finished with poll, poll-based waits (no descriptor limit as with
// select), MSG_NOSIGNAL sends.
#include "platform/socket.h"

#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

// A lookup gives a list of addresses, plat_connect turns one of them into a descriptor, and the
// waits, sends and receives work on that descriptor until plat_close. The connect and both public
// waits go through wait_event, which keeps the deadline. Apart from the lookup, which returns
// getaddrinfo's own code, failures are told through errno, so plat_connect sets it again after
// closing a failed socket.
int plat_lookup_stream(const char *host, const char *port, struct addrinfo **out)
{
	std::string name(host ? host : "");
	if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
		name = name.substr(1, name.size() - 2);

	struct addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	*out = nullptr;
	return getaddrinfo(name.c_str(), port, &hints, out);
}

void plat_freeaddrinfo(struct addrinfo *list)
{
	if (list)
		freeaddrinfo(list);
}

// poll for one event, again after EINTR for the time that is left.
static int wait_event(int fd, short events, int timeout_ms)
{
	if (fd < 0) {
		errno = EBADF;
		return -1;
	}
	long long deadline = plat_monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
	for (;;) {
		struct pollfd pfd = {fd, events, 0};
		long long left = deadline - plat_monotonic_ms();
		int rc = poll(&pfd, 1, left > 0 ? (int)left : 0);
		if (rc > 0) {
			if (pfd.revents & POLLNVAL) {
				errno = EBADF;
				return -1;
			}
			return 1;
		}
		if (rc == 0)
			return 0;
		if (errno != EINTR)
			return -1;
	}
}

int plat_connect(const struct addrinfo *addr, int timeout_ms)
{
	int fd = socket(addr->ai_family, addr->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
			addr->ai_protocol);
	if (fd < 0)
		return -1;
	if (connect(fd, addr->ai_addr, addr->ai_addrlen) == 0)
		return fd;
	// An interrupted connect goes on in the background, so EINTR is waited out like EINPROGRESS.
	if (errno != EINPROGRESS && errno != EINTR) {
		int saved = errno;
		close(fd);
		errno = saved;
		return -1;
	}
	// Writability only tells that the attempt has ended; SO_ERROR tells how, with 0 for success.
	int ready = wait_event(fd, POLLOUT, timeout_ms);
	int error = 0;
	socklen_t len = sizeof(error);
	if (ready == 0)
		error = ETIMEDOUT;
	else if (ready < 0)
		error = errno;
	else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
		error = errno;
	if (error) {
		close(fd);
		errno = error;
		return -1;
	}
	return fd;
}

void plat_tune_stream(int fd, bool nodelay)
{
	int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
	if (nodelay)
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

int plat_wait_readable(int fd, int timeout_ms)
{
	return wait_event(fd, POLLIN, timeout_ms);
}

int plat_wait_writable(int fd, int timeout_ms)
{
	return wait_event(fd, POLLOUT, timeout_ms);
}

ssize_t plat_send(int fd, const void *buf, size_t len)
{
	return send(fd, buf, len, MSG_NOSIGNAL);
}

ssize_t plat_recv(int fd, void *buf, size_t len)
{
	return recv(fd, buf, len, 0);
}

bool plat_would_block(void)
{
	return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void plat_shutdown(int fd)
{
	if (fd >= 0)
		shutdown(fd, SHUT_RDWR);
}

void plat_close(int fd)
{
	if (fd >= 0)
		close(fd);
}
