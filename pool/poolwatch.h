// The pool watcher: the "watchpool" control thread (slot 3). Pool probing
// (detect_stratum, pool_active, test_pool_thread) is in pool/pool_test.h.
#pragma once

#include "pool/pool_test.h"

struct pool;

// Control thread body; the argument is ignored. Runs until cancelled.
void *watchpool_thread(void *userdata);
