// Pool probing and the pool watcher: recognising stratum URLs, the one-off
// pool test threads and the "watchpool" control thread (slot 3).
#pragma once

struct pool;

// Records url's host and port in the pool; for a "stratum+tcp://" URL
// (any letter case) also makes the pool a stratum pool with rpc_url a copy
// of url, and answers true.
bool detect_stratum(struct pool *pool, char *url);

// Thread body testing one pool (the argument); started with its testing
// flag set.
void *test_pool_thread(void *arg);

// Control thread body; the argument is ignored. Runs until cancelled.
void *watchpool_thread(void *userdata);
