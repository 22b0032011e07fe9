// Pool probing: recognising a stratum URL, testing a pool once (choosing
// its protocol on the way and starting its threads), and the one-off test
// thread that makes the first pool that answers the current pool.
//
// pool_active dispatches on the pool's kind: a stratum pool goes to the
// stratum path (pool_test_stratum.cpp), any other to the HTTP path
// (pool_test_http.cpp), which may still turn the pool into a stratum pool.
#pragma once

#include <jansson.h>

struct pool;

// Records url's host and port in the pool; for a "stratum+tcp://" URL
// (any letter case) also makes the pool a stratum pool with rpc_url and
// stratum_url copies of url and its host, and answers true.
bool detect_stratum(struct pool *pool, char *url);

// Tests the pool once: true when it answered with usable work or a working
// stratum session. pinging only silences the warning of a failed test.
bool pool_active(struct pool *pool, bool pinging);

// Thread body testing one pool (the argument); start_pool_test runs it.
void *test_pool_thread(void *arg);

// ---- the paths of pool_active, one per kind ----
// Starts the stratum session and the pool's two threads once per pool;
// true when the session is up.
bool stratum_pool_active(struct pool *pool);
bool http_pool_active(struct pool *pool, bool pinging);

// True when a template probe's reply lets the miner extend the coinbase
// and submit blocks with its own coinbase ("mutable").
bool offers_gbt(const json_t *val);

// What the pool test makes of the URLs a reply's headers announce.
// The long-poll URL of a pool from the path its replies announced: an
// absolute URL as it is, a path joined to the pool's URL with one "/".
// Null when the path names another host than the pool's URL (logged).
char *join_lp_url(const struct pool *pool, const char *lp_path);
// The stratum URL a reply announced, when it may be followed (on the
// pool's own host): its address is then the pool's stratum host and port,
// to be connected to. False without one, or when it is not followed.
bool take_stratum_offer(struct pool *pool);
