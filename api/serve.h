// The serving loop of the RPC API: accepts connections, keeps those that
// have not sent their request yet (each for at most five seconds, so one
// silent client never holds up the others), and answers each request as
// it arrives, one at a time. An accepted connection is never dropped to
// make room: while the server keeps as many as it can, it stops accepting
// and new ones wait in the kernel's backlog.
#pragma once

#include "api/access.h"
#include "api/reply.h"

#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <vector>

// Connections waiting for their request, at most this many, so that one
// turn of the loop stays short.
constexpr size_t API_MAX_WAITING = 4096;

// Descriptors the waiting clients leave to the rest of the program (pool
// connections, the stick, the share log), however many clients come.
constexpr rlim_t API_FD_RESERVE = 256;

// How many clients may wait under a descriptor limit of fd_limit.
size_t api_waiting_capacity(rlim_t fd_limit);

struct api_client {
	int sock;
	uint32_t addr;
	char group;
	char addr_text[16];
	int64_t deadline_ms; // monotonic
};

// Owned by the API thread for the server's life; the destructor is the
// clean-up, so it also runs when the thread is cancelled.
struct api_server {
	int listener = -1;
	std::vector<ip_access_entry> allowed;
	std::vector<api_client> waiting;
	size_t max_waiting = API_MAX_WAITING;
	int64_t accept_again_ms = 0; // monotonic; accepting pauses after running short
	api_reply reply;

	api_server() = default;
	api_server(const api_server &) = delete;
	api_server &operator=(const api_server &) = delete;
	~api_server();

	// Serves until bye is set or accepting fails for good.
	void serve();
	// Closes the listening socket and every waiting client.
	void tidyup();

	// The group of a client at addr, or 0 when it is not allowed.
	char group_of(uint32_t addr, const char *addr_text) const;

private:
	bool accepting(int64_t now) const;
	bool accept_clients();
	void answer(api_client &client);
	void drop_expired(int64_t now);
	int poll_timeout(int64_t now) const;
};

// Between two steps of the server, the stop sequence may cancel the thread.
void api_cancel_point(void);
// Sleeps ms milliseconds in cancellable steps.
void api_sleep(unsigned int ms);
