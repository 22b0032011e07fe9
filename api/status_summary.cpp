// The "summary" command: the program's totals, taken together under
// hash_lock and stats_lock.
#include "api/commands.h"

#include "engine/run/globals.h"
#include "support/locks.h"

// Copies the totals and derives the rates while hash_lock and stats_lock are held, so all share
// figures in one reply belong to the same moment. The best share is fetched earlier under
// control_lock, which is released before the other two are taken. The finished field list is
// printed only after every lock is free.
void summary(api_reply *reply, char *, bool isjson, char)
{
	gated_rlock(&control_lock);
	uint64_t best = best_diff;
	gated_runlock(&control_lock);

	// The share counters change under stats_lock, taken inside hash_lock.
	mutex_lock(&hash_lock);
	mutex_lock(&stats_lock);
	// Before any time has been counted the divisor is 1, which avoids dividing by zero; the rates
	// are then the plain totals.
	double divisor = total_secs == 0 ? 1 : total_secs;
	double mhs = total_mhashes_done / divisor;
	// Accepted shares per minute: 30 shares in 600 seconds give 30 / 600 * 60 = 3. The double
	// divisor keeps the fraction.
	double utility = total_accepted / divisor * 60;
	double work_utility = total_diff1 / divisor * 60;
	unsigned int found = (unsigned int)found_blocks;
	int getworks = (int)total_getworks;
	unsigned int get_failures = (unsigned int)total_go;
	unsigned int local = (unsigned int)local_work;
	unsigned int remote_failures = (unsigned int)total_ro;
	unsigned int network_blocks = (unsigned int)new_blocks;

	// The list must be built before the unlock, since many fields are given the address of a live
	// total; moved below it, they could mix values from different moments.
	api_field *root = nullptr;
	root = api_add_elapsed(root, "Elapsed", &total_secs, true);
	root = api_add_mhs(root, "MHS av", &mhs, true);
	root = api_add_uint(root, "Found Blocks", &found, true);
	root = api_add_int(root, "Getworks", &getworks, true);
	root = api_add_int(root, "Accepted", &total_accepted, true);
	root = api_add_int(root, "Rejected", &total_rejected, true);
	root = api_add_int(root, "Hardware Errors", &hw_errors, true);
	root = api_add_utility(root, "Utility", &utility, true);
	root = api_add_int(root, "Discarded", &total_discarded, true);
	root = api_add_int(root, "Stale", &total_stale, true);
	root = api_add_uint(root, "Get Failures", &get_failures, true);
	root = api_add_uint(root, "Local Work", &local, true);
	root = api_add_uint(root, "Remote Failures", &remote_failures, true);
	root = api_add_uint(root, "Network Blocks", &network_blocks, true);
	root = api_add_mhtotal(root, "Total MH", &total_mhashes_done, true);
	root = api_add_utility(root, "Work Utility", &work_utility, true);
	root = api_add_diff(root, "Difficulty Accepted", &total_diff_accepted, true);
	root = api_add_diff(root, "Difficulty Rejected", &total_diff_rejected, true);
	root = api_add_diff(root, "Difficulty Stale", &total_diff_stale, true);
	root = api_add_uint64(root, "Best Share", &best, true);
	mutex_unlock(&stats_lock);
	mutex_unlock(&hash_lock);

	message(reply, 11, 0, nullptr, isjson);
	bool io_open = open_section(reply, "SUMMARY", isjson, true);
	print_data(root, reply, isjson, false);
	reply->close |= io_open;
}
