// The serving loop: one poll over the listening socket and the clients
// that have not sent their request yet; a request is read in one receive,
// answered and its connection closed before the next one is looked at.
// The listening socket leaves the poll while the waiting list is full or
// descriptors ran short, so connections beyond it stay in the backlog.
#include "api/serve.h"

#include "api/server.h"

#include "engine/run/globals.h"
#include "platform/listen.h"
#include "platform/platform.h"
#include "support/locks.h"
#include "support/logging.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// How long one poll waits at most, so that a cancellation is seen soon.
static const int POLL_STEP_MS = 100;

// Reads what is left of a request before closing, so the close does not
// reset the connection under the reply; bounded, never waits.
static void close_client(int sock)
{
	char sink[4096];
	for (int i = 0; i < 16; i++) {
		if (recv(sock, sink, sizeof(sink), MSG_DONTWAIT) <= 0)
			break;
	}
	shutdown(sock, SHUT_WR);
	close(sock);
}

api_server::~api_server()
{
	tidyup();
}

void api_server::tidyup()
{
	mutex_lock(&quit_restart_lock);
	bye = true;
	if (listener >= 0) {
		plat_close_socket(listener);
		listener = -1;
	}
	for (api_client &client : waiting)
		close(client.sock);
	waiting.clear();
	mutex_unlock(&quit_restart_lock);
}

char api_server::group_of(uint32_t addr, const char *addr_text) const
{
	if (opt_api_allow)
		return client_group(allowed, addr);
	if (opt_api_network)
		return 'R';
	return strcmp(addr_text, "127.0.0.1") == 0 ? 'R' : 0;
}

size_t api_waiting_capacity(rlim_t fd_limit)
{
	const size_t least = 8;
	if (fd_limit == RLIM_INFINITY)
		return API_MAX_WAITING;
	size_t room =
		fd_limit > API_FD_RESERVE + least ? (size_t)(fd_limit - API_FD_RESERVE) : least;
	return room < API_MAX_WAITING ? room : API_MAX_WAITING;
}

static bool short_of_resources(int err)
{
	return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

bool api_server::accepting(int64_t now) const
{
	return waiting.size() < max_waiting && now >= accept_again_ms;
}

// Takes waiting connections while there is room; false when accepting
// failed for good.
bool api_server::accept_clients()
{
	while (waiting.size() < max_waiting) {
		api_client client;
		client.sock = plat_accept(listener, &client.addr, client.addr_text,
					  sizeof(client.addr_text));
		if (client.sock < 0) {
			int err = errno;
			if (err == EAGAIN || err == EWOULDBLOCK)
				return true;
			if (plat_accept_error_passes(err)) {
				// The connection stays in the backlog; the
				// listener rests a step, so the loop does not
				// spin on it while descriptors are short.
				if (short_of_resources(err))
					accept_again_ms = plat_monotonic_ms() + POLL_STEP_MS;
				return true;
			}
			std::string text = socket_error_text();
			applog(LOG_LEVEL_ERROR, "API failed (%s)%s (%d)", text.c_str(),
			       " - API will not be available", listener);
			return false;
		}
		client.group = group_of(client.addr, client.addr_text);
		applog(LOG_LEVEL_DEBUG, "API: connection from %s - %s", client.addr_text,
		       client.group ? "Accepted" : "Ignored");
		if (!client.group) {
			close(client.sock);
			continue;
		}
		client.deadline_ms = plat_monotonic_ms() + API_REQUEST_TIMEOUT_MS;
		waiting.push_back(client);
	}
	return true;
}

void api_server::answer(api_client &client)
{
	char buf[API_REQUEST_MAX + 1];
	ssize_t n = recv(client.sock, buf, API_REQUEST_MAX, 0);
	if (n < 0) {
		if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
			return;
		std::string text = socket_error_text();
		applog(LOG_LEVEL_DEBUG, "API: recv failed: %s", text.c_str());
		close_client(client.sock);
		client.sock = -1;
		return;
	}
	buf[n] = '\0';
	bool isjson = run_request(buf, client.group, client.addr_text, &reply);
	send_result(reply, client.sock, isjson);
	close_client(client.sock);
	client.sock = -1;
}

// A request may have come in time while a slow handler (a pool removal
// waits for the pool's threads) kept the loop from seeing it.
static bool request_arrived(int sock)
{
	char byte;
	return recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void api_server::drop_expired(int64_t now)
{
	for (api_client &client : waiting) {
		if (client.sock >= 0 && now >= client.deadline_ms &&
		    !request_arrived(client.sock)) {
			applog(LOG_LEVEL_DEBUG, "API: recv failed: no request from %s in time",
			       client.addr_text);
			close(client.sock);
			client.sock = -1;
		}
	}
}

int api_server::poll_timeout(int64_t now) const
{
	int64_t timeout = POLL_STEP_MS;
	if (accept_again_ms > now && accept_again_ms - now < timeout)
		timeout = accept_again_ms - now;
	for (const api_client &client : waiting) {
		if (client.deadline_ms - now < timeout)
			timeout = client.deadline_ms - now;
	}
	return timeout < 0 ? 0 : (int)timeout;
}

void api_server::serve()
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
		max_waiting = api_waiting_capacity(limit.rlim_cur);
	std::vector<struct pollfd> fds;
	while (!bye) {
		api_cancel_point();
		int64_t now = plat_monotonic_ms();
		// A negative descriptor keeps its slot but is not polled.
		bool take_new = accepting(now);
		fds.assign(1, {take_new ? listener : -1, POLLIN, 0});
		for (const api_client &client : waiting)
			fds.push_back({client.sock, POLLIN, 0});

		int ready = poll(fds.data(), fds.size(), poll_timeout(now));
		if (ready < 0 && errno != EINTR) {
			std::string text = socket_error_text();
			applog(LOG_LEVEL_ERROR, "API failed (%s)%s (%d)", text.c_str(),
			       " - API will not be available", listener);
			return;
		}

		// Requests first, in the order their clients came; one at a
		// time, so handlers never run side by side.
		for (size_t i = 1; ready > 0 && i < fds.size() && !bye; i++) {
			if (fds[i].revents)
				answer(waiting[i - 1]);
		}
		drop_expired(plat_monotonic_ms());
		std::erase_if(waiting, [](const api_client &client) { return client.sock < 0; });
		if (bye)
			return;
		if (take_new && ready > 0 && (fds[0].revents & POLLIN) && !accept_clients())
			return;
	}
}
