// Wait statistics: how often and how long a pool, or a device's mining
// threads, waited for work. Kept apart from the pool record so that a
// device record can hold one without the pool side's headers.
#pragma once

#include <stdint.h>
#include <sys/time.h>

struct wait_stats {
	uint32_t calls;
	struct timeval total_wait;
	struct timeval max_wait;
	struct timeval min_wait;
};
