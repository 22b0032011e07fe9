// Reading the pool's answers to the subscription and the authorisation,
// one received line each; no connection needed.
#pragma once

struct pool;

// True when the subscription answer is usable; its session id, extranonce1
// and extranonce2 size are then stored in the pool's session (the session
// lock taken for writing). An unusable answer stores nothing.
bool take_subscription(struct pool *pool, const char *answer);

// True when the authorisation answer reports success; a refusal, an error
// or a line that is not JSON is logged as a failed authorisation.
bool auth_answer_ok(struct pool *pool, const char *answer);
