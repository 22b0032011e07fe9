// "--net-delay": HTTP requests to the pools keep 250 ms apart. Each request
// takes the next free time slot under netacc_lock, so two that come at the
// same moment go one after the other. Shares are never delayed, but they
// count as network accesses for the requests that follow.
#pragma once

#include <stdint.h>

// The time (plat_monotonic_ms) at which a request made at now_ms may go,
// recorded as the last network access.
int64_t take_net_slot(int64_t now_ms, bool share);

// Waits for the request's slot.
void space_request(bool share);
