// Hand-off points to the pool transports that carry shares and fetch getwork
// work over HTTP. Until those transports exist these are minimal stand-ins:
// nothing is sent anywhere.
#pragma once

struct pool;
struct work;
struct curl_entry;

// Body of the detached thread that submits one share over HTTP; owns the copy.
void *submit_work_thread(void *userdata);

// Lends one of the pool's HTTP handles / takes it back.
struct curl_entry *pop_curl_entry(struct pool *pool);
void push_curl_entry(struct curl_entry *ce, struct pool *pool);
