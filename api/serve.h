// The serving loop of the RPC API: accepts connections, keeps those that
// have not sent their request yet (each for at most five seconds, so one
// silent client never holds up the others), and answers each request as
// it arrives, one at a time.
#pragma once

#include "api/access.h"
#include "api/reply.h"

#include <cstdint>
#include <string>
#include <vector>

// Connections waiting for their request, at most this many; a new one
// beyond them pushes out the one that waited longest.
constexpr size_t API_MAX_WAITING = 64;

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
	bool accept_clients();
	void answer(api_client &client);
	void drop_expired(int64_t now);
	int poll_timeout(int64_t now) const;
};

// Between two steps of the server, the stop sequence may cancel the thread.
void api_cancel_point(void);
// Sleeps ms milliseconds in cancellable steps.
void api_sleep(unsigned int ms);
