// The stratum session: connect and subscribe (with session resume and one
// fresh retry), authorise, and act on the pool's method calls, which fill
// the pool's stratum job. Runs on the pool's reader thread: the pool test
// first, then the pool's receive thread.
#pragma once

#include <jansson.h>
#include <string>

struct pool;

bool initiate_stratum(struct pool *pool);

// The pool's stratum URL is replaced by its reader thread (a reconnect
// request) while other threads show it: it changes under the session
// lock, and readers take a copy under it.
void set_stratum_url(struct pool *pool, const char *url);
std::string stratum_url_text(const struct pool *pool);
// Authorises; a refused or unanswered authorisation closes the socket.
bool auth_stratum(struct pool *pool);

// True when s was a method call of the pool and was handled.
bool parse_method(struct pool *pool, char *s);
bool send_version(struct pool *pool, json_t *val);

// The string at index entry of a JSON array: borrowed, or a new copy.
const char *__json_array_string(json_t *val, unsigned int entry);
char *json_array_string(json_t *val, unsigned int entry);

// ---- shared by the session files ----
enum method_outcome {
	METHOD_NOT_HANDLED,
	METHOD_HANDLED,
	METHOD_RECONNECTED, // a reconnect request brought up a new authorised session
};
enum method_outcome parse_method_outcome(struct pool *pool, const char *s);

// Sends one line built as text (dump, when given, is shown instead in the
// protocol dump).
bool stratum_send_line(struct pool *pool, const std::string &line, const char *dump = nullptr);

// The text an "error" member gives for a log line: JSON indented by 3, or
// "(unknown reason)" when there is none.
std::string stratum_error_text(json_t *err);

// s with control characters replaced, for texts from a pool in log lines.
std::string printable_text(const char *s);

// The next request id (subscriptions, authorisations and shares share it).
int next_swork_id(void);
