// The spacing of HTTP requests under "--net-delay": one record of the last
// network access (slot) for all pools, taken and moved on under one lock.
#include "pool/http/net_spacing.h"

#include "engine/run/globals.h"
#include "platform/platform.h"
#include "support/locks.h"

static const int64_t NET_GAP_MS = 250;

// The slot of the last access to any pool, possibly still ahead (netacc_lock).
// None at start, so the first spaced request never waits.
static bool accessed;
static int64_t last_access_ms;

int64_t take_net_slot(int64_t now_ms, bool share)
{
	int64_t slot = now_ms;

	wr_lock(&netacc_lock);
	if (!share && accessed && last_access_ms + NET_GAP_MS > now_ms)
		slot = last_access_ms + NET_GAP_MS;
	if (!accessed || slot > last_access_ms)
		last_access_ms = slot;
	accessed = true;
	rw_unlock(&netacc_lock);
	return slot;
}

void space_request(bool share)
{
	int64_t now = plat_monotonic_ms();
	int64_t slot = take_net_slot(now, share);

	if (slot > now)
		plat_sleep_ms((unsigned int)(slot - now));
}
