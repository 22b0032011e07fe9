// Reading the pool's answers to the subscription and the authorisation,
// one received line each, and the id an answer carries; no connection
// needed.
#pragma once

struct pool;
struct json_t;

// True when the subscription answer is usable; its session id, extranonce1
// and extranonce2 size are then stored in the pool's session (the session
// lock taken for writing). An unusable answer stores nothing.
bool take_subscription(struct pool *pool, const char *answer);

// True when the authorisation answer reports success; a refusal, an error
// or a line that is not JSON is logged as a failed authorisation.
bool auth_answer_ok(struct pool *pool, const char *answer);

// The id of a line from the pool, as the client's own ids go: true for an
// integer an int holds. Any other id (a text, a fraction, a number beyond
// an int) names no request of ours; cut to an int it could name another.
bool answer_id(const struct json_t *id_val, int *id);
