// The pool side's tables for the engine: one table of operations per pool
// protocol, the lookups that pick a table by a pool's or a work item's kind,
// and the pool_services record main hands the engine.
#pragma once

#include <jansson.h>

#include "engine/pools/protocol.h"

extern const struct pool_protocol getwork_protocol;
extern const struct pool_protocol gbt_protocol;
extern const struct pool_protocol stratum_protocol;

// Everything the engine reaches of the pool side.
extern const struct pool_services quoxel_pool_services;

// Pieces the tables share.
// No request of its own is ever under way.
bool never_busy(const struct pool *pool);
// The pool's connection, job or return is waited for, 5 seconds.
void wait_for_return(const struct pool *pool);
// "result": true.
bool share_true(const json_t *res);
// The reply's "reject-reason" member.
json_t *reject_reason_member(json_t *val, json_t *res);
// Sends the share over HTTP on a detached thread of its own, which owns
// the copy; without a thread the share is lost and counted stale.
void submit_http_share(struct work *copy);
