// The Rotate strategy's period: when the current pool was last turned.
#pragma once

#include <sys/time.h>

// Start of the Rotate strategy's current period: stamped when the watchdog
// starts, renewed by the pool watcher at each rotation. A shared field
// (support/shared.h): the two threads reach it through its accessors.
extern struct timeval rotate_tv;
