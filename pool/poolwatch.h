// The pool watcher: the "watchpool" control thread (slot 3). Pool probing
// (detect_stratum, pool_active, test_pool_thread) is in pool/pool_test.h.
#pragma once

#include "pool/pool_test.h"

struct pool;
struct timeval;

// Control thread body; the argument is ignored. Runs until cancelled.
void *watchpool_thread(void *userdata);

// One pass of the pool watcher at the time now; pass is its counter
// (1 .. 20, then 0, 1 ...): on pass 20 pool utility is re-based.
void watchpool_pass(int pass, const struct timeval *now);
