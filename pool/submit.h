// Hand-off points between the protocols' tables and the transports below
// them: the HTTP share submission thread, the pool's HTTP handle ring, the
// JSON-RPC request and the builders of work from pool data.
#pragma once

#include <curl/curl.h>
#include <jansson.h>

struct pool;
struct work;
struct curl_entry;

// Body of the detached thread that submits one share over HTTP; owns the copy.
void *submit_work_thread(void *userdata);

// Lends one of the pool's HTTP handles for a work request, at once (a
// share takes its own with pop_curl_entry_for_share) / takes either back.
struct curl_entry *pop_curl_entry(struct pool *pool);
void push_curl_entry(struct curl_entry *ce, struct pool *pool);

// One JSON-RPC request; the parsed reply (the caller's) or null. It ends
// within about a second once pool is removed.
json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass, const char *rpc_req,
		      bool probe, bool longpoll, int *rolltime, struct pool *pool, bool share);
// The requests of the calling thread end also when owner is removed: a
// long poll that a pool makes through another pool's URL.
void end_requests_with(const struct pool *owner);

// Work from pool data: a getwork or template reply, a stratum job, a template.
bool work_decode(struct pool *pool, struct work *work, json_t *val);
// Stratum work: false (and the job refused) when the job's header does
// not convert.
bool gen_stratum_work(struct pool *pool, struct work *work);
void gen_gbt_work(struct pool *pool, struct work *work);
