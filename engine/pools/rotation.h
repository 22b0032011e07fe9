// The Rotate strategy's period: when the current pool was last turned.
#pragma once

#include <sys/time.h>

// Start of the Rotate strategy's current period; zero until the pool
// watcher's first pass starts the first period. The pool watcher alone
// reads and renews it.
extern struct timeval rotate_tv;
