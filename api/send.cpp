// Finishing a reply and sending it, with a bounded wait for the socket.
#include "api/server.h"

#include "support/logging.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

// Completes a reply and writes it to the client in a limited time. send_result() takes the final
// bytes from wire_reply(), then alternates a short poll with a send until everything is out or its
// rounds are used up. Failures are only logged; the caller is not told.
std::string socket_error_text(void)
{
	// Saved first, because building the text could change errno.
	int err = errno;
	return "Socket Error: (" + std::to_string(err) + ") " + strerror(err);
}

std::string wire_reply(const api_reply &reply, bool isjson)
{
	std::string out = reply.text;
	if (reply.status_open)
		out += "]";
	if (reply.close)
		out += "]";
	// An id of 0 tells the client that the reply was cut short. The brace closes the one message()
	// opened.
	if (isjson)
		out += reply.full ? ",\"id\":0}" : ",\"id\":1}";
	out.push_back('\0');
	return out;
}

void send_result(const api_reply &reply, int sock, bool isjson)
{
	std::string out = wire_reply(reply, isjson);
	size_t len = out.size();
	applog(LOG_LEVEL_DEBUG, "API: send reply: (%d) '%.10s%s'", (int)len, out.c_str(),
	       len > 11 ? "..." : "");

	size_t sent_total = 0;
	// Five rounds of at most 50 ms bound the polling to 250 ms; an interrupted send uses up a
	// round too.
	for (int count = 1; count <= 5 && sent_total < len; count++) {
		struct pollfd pfd = {sock, POLLOUT, 0};
		int ready = poll(&pfd, 1, 50);
		if (ready <= 0) {
			applog(LOG_LEVEL_WARNING, "API: send select failed (%d)", ready);
			return;
		}
		size_t remaining = len - sent_total;
		// With MSG_NOSIGNAL a vanished client causes an error here instead of a SIGPIPE.
		ssize_t sent = send(sock, out.data() + sent_total, remaining, MSG_NOSIGNAL);
		if (sent < 0) {
			if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
				continue;
			std::string err = socket_error_text();
			applog(LOG_LEVEL_WARNING, "API: send (%d) failed: %s", (int)remaining,
			       err.c_str());
			return;
		}
		if (count == 1) {
			if ((size_t)sent == remaining)
				applog(LOG_LEVEL_DEBUG, "API: sent all of %d first go", (int)sent);
			else
				applog(LOG_LEVEL_DEBUG, "API: sent %d of %d first go", (int)sent,
				       (int)remaining);
		} else {
			if ((size_t)sent == remaining)
				applog(LOG_LEVEL_DEBUG, "API: sent all of remaining %d (count=%d)",
				       (int)sent, count);
			else
				applog(LOG_LEVEL_DEBUG, "API: sent %d of remaining %d (count=%d)",
				       (int)sent, (int)remaining, count);
		}
		sent_total += (size_t)sent;
	}
}
