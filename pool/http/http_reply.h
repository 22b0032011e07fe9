// What an HTTP JSON-RPC reply that brought a body leaves behind: the probe
// record and the roll time in the pool, and the parsed reply when its
// envelope reports success. No network: the client calls it once the
// transfer is done, and it can be fed a reply from anywhere.
#pragma once

#include <jansson.h>

struct pool;
struct reply_headers;

// body is the whole reply body, terminated. When probing, the pool takes
// the long-poll path and stratum URL from hi (hi no longer owns them).
// The parsed reply (the caller's, with a reported "X-Reject-Reason" set in
// it as "reject-reason") or null when it is not JSON or its envelope
// reports a failure.
json_t *take_reply(struct pool *pool, bool probing, struct reply_headers *hi, const char *body,
		   int *rolltime);
