// The RPC API server's own parts, shared by its files: the end flags,
// request handling, sending, and the socket error text.
#pragma once

#include "api/reply.h"

#include <cstddef>
#include <ctime>
#include <string>

// Leave the serving loop; after it, quit or restart the program. Set by
// the quit and restart handlers and by the clean-up; API thread only.
extern bool bye;
extern bool do_a_quit;
extern bool do_a_restart;

// Largest request read from a client, in bytes.
constexpr size_t API_REQUEST_MAX = 8191;

// How long a client may take to send its request, in milliseconds.
constexpr int API_REQUEST_TIMEOUT_MS = 5000;

// A parsed request: a JSON one keeps its parameter as a copy.
struct api_request {
	bool isjson = false;
	int error = 0; // message code of a request that runs nothing
	std::string command;
	bool has_param = false;
	std::string param;
};

// Splits text (NUL-terminated) into command and parameter, in the plain
// or the JSON form; error is set for a JSON request that names no
// command (23, 24, 14).
api_request parse_request(const char *text);

// Runs one request of a client of group (0: none) into reply; answers
// whether the reply is in JSON.
bool run_request(const char *text, char group, const char *addr_text, api_reply *reply);

// Seconds since 1970 at which the request being answered arrived: the
// "When" of every reply's STATUS section.
extern time_t when;

// The reply as it goes on the wire: the text, the closing brackets the
// reply still needs, the JSON tail and the terminating NUL.
std::string wire_reply(const api_reply &reply, bool isjson);

// Sends the reply in up to 5 attempts of at most 50 ms each.
void send_result(const api_reply &reply, int sock, bool isjson);

// "Socket Error: (%d) %s" of errno.
std::string socket_error_text(void);

// The whole server; returns when the API ends.
void api(void);

// After the serving loop: starts the hand-off thread that quits or
// restarts the program, as the flags say.
void api_hand_off(void);
