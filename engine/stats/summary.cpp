// The end-of-run summary and the statistics resets the API asks for.
#include "engine/stats/stats.h"

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The registered devices. Records are never freed, so the pointers stay
// good after devices_lock is released.
static std::vector<struct qxpu_info *> device_snapshot(void)
{
	// The returned vector is built before the guard lets go, so the table and its count are read
	// under one hold. Callers then loop without devices_lock and are free to take other locks.
	rd_guard hold(&devices_lock);
	return std::vector<struct qxpu_info *>(devices, devices + total_devices);
}

static std::vector<struct pool *> pool_snapshot(void)
{
	int count = pool_count();
	struct pool **table = pool_slots();
	std::vector<struct pool *> snapshot;
	for (int i = 0; i < count; i++)
		snapshot.push_back(pool_slot(table, i));
	return snapshot;
}

// With no shares at all the line is left out, which also avoids dividing zero by zero. 95 accepted
// and 5 rejected give 5.0%.
static void log_reject_ratio(const char *indent, int accepted, int rejected)
{
	if (accepted || rejected)
		applog(LOG_LEVEL_WARNING, "%sReject ratio: %.1f%%", indent,
		       (double)rejected * 100.0 / (double)(accepted + rejected));
}

// The summary's rates are over the whole run. total_secs is only advanced
// by the status line, so it can be a whole log interval old, or never set
// at all with a long "--log". A run counts as at least one second.
static double run_seconds(void)
{
	// After zero_stats has moved the start past the last recorded end the difference is negative;
	// it then counts as one second too, so the rates divided by it stay finite and positive.
	double secs = tdiff(&total_tv_end, &total_tv_start);
	return secs < 1.0 ? 1.0 : secs;
}

// Call with hash_lock and stats_lock held. The best share comes in as text because it belongs to
// control_lock, which is not held here.
static void summary_totals(const std::vector<struct pool *> &pool_list, double run_secs,
			   const char *best)
{
	applog(LOG_LEVEL_WARNING, "\nSummary of runtime statistics:\n");
	applog(LOG_LEVEL_WARNING, "Started at %s", datestamp);
	// A lone pool is named here because print_summary gives pools their own blocks only when there
	// are several.
	if (pool_list.size() == 1)
		applog(LOG_LEVEL_WARNING, "Pool: %s", text_or_empty(pool_list[0]->rpc_url));

	// Negative when the statistics were reset after the last recorded end; shown as zero. A run of
	// 3725 seconds reads 1 hrs, 2 mins, 5 secs.
	long long run = whole_seconds_between(&total_tv_start, &total_tv_end);
	if (run < 0)
		run = 0;
	applog(LOG_LEVEL_WARNING, "Runtime: %d hrs : %d mins : %d secs", (int)(run / 3600),
	       (int)(run % 3600 / 60), (int)(run % 60));

	// The total is in megahashes, so an average below one is shown in kilohashes: 0.25 becomes
	// 250.0 Kilohash/s.
	double average = total_mhashes_done / run_secs;
	bool kilo = average < 1.0;
	applog(LOG_LEVEL_WARNING, "Average hashrate: %.1f %shash/s",
	       kilo ? average * 1000.0 : average, kilo ? "Kilo" : "Mega");
	applog(LOG_LEVEL_WARNING, "Solved blocks: %d", found_blocks);
	applog(LOG_LEVEL_WARNING, "Best share difficulty: %s", best);
	applog(LOG_LEVEL_WARNING, "Share submissions: %d", total_accepted + total_rejected);
	applog(LOG_LEVEL_WARNING, "Accepted shares: %d", total_accepted);
	applog(LOG_LEVEL_WARNING, "Rejected shares: %d", total_rejected);
	applog(LOG_LEVEL_WARNING, "Accepted difficulty shares: %1.f", total_diff_accepted);
	applog(LOG_LEVEL_WARNING, "Rejected difficulty shares: %1.f", total_diff_rejected);
	log_reject_ratio("", total_accepted, total_rejected);
	applog(LOG_LEVEL_WARNING, "Hardware errors: %d", hw_errors);
	applog(LOG_LEVEL_WARNING, "Utility (accepted shares / min): %.2f/min",
	       (double)total_accepted / run_secs * 60.0);
	// 30 difficulty-1 shares over 600 seconds give 3.00/min.
	applog(LOG_LEVEL_WARNING, "Work Utility (diff1 shares solved / min): %.2f/min\n",
	       (double)total_diff1 / run_secs * 60.0);
	applog(LOG_LEVEL_WARNING, "Stale submissions discarded due to new blocks: %d", total_stale);
	applog(LOG_LEVEL_WARNING, "Unable to get work from server occasions: %d", total_go);
	applog(LOG_LEVEL_WARNING, "Work items generated locally: %d", local_work);
	applog(LOG_LEVEL_WARNING, "Submitting work remotely delay occasions: %d", total_ro);
	applog(LOG_LEVEL_WARNING, "New blocks detected on network: %d\n", new_blocks);
}

// Call with stats_lock held: zero_share_counters clears these counters under it.
static void summary_pool(const struct pool *pool)
{
	applog(LOG_LEVEL_WARNING, "Pool: %s", text_or_empty(pool->rpc_url));
	if (pool->solved)
		applog(LOG_LEVEL_WARNING, "SOLVED %d BLOCK%s!", pool->solved,
		       pool->solved > 1 ? "S" : "");
	applog(LOG_LEVEL_WARNING, " Share submissions: %d", pool->accepted + pool->rejected);
	applog(LOG_LEVEL_WARNING, " Accepted shares: %d", pool->accepted);
	applog(LOG_LEVEL_WARNING, " Rejected shares: %d", pool->rejected);
	applog(LOG_LEVEL_WARNING, " Accepted difficulty shares: %1.f", pool->diff_accepted);
	applog(LOG_LEVEL_WARNING, " Rejected difficulty shares: %1.f", pool->diff_rejected);
	log_reject_ratio(" ", pool->accepted, pool->rejected);
	applog(LOG_LEVEL_WARNING, " Stale submissions discarded due to new blocks: %d",
	       (int)pool->stale_shares);
	applog(LOG_LEVEL_WARNING, " Unable to get work from server occasions: %d",
	       (int)pool->get_failures);
	applog(LOG_LEVEL_WARNING, " Submitting work remotely delay occasions: %d\n",
	       (int)pool->remote_failures);
}

void print_summary(void)
{
	std::vector<struct pool *> pool_list = pool_snapshot();
	// Copied whole, terminator included, so that control_lock is released before the two mutexes
	// below are taken.
	char best[sizeof(best_share)];
	gated_rlock(&control_lock);
	memcpy(best, best_share, sizeof(best));
	gated_runlock(&control_lock);

	int accepted;
	double run_secs;
	{
		// Mining goes on while the API asks for a summary, and the stop
		// sequence does not wait for the mining threads: the totals are
		// read under the locks they change under (logging under them is
		// allowed, the console lock is innermost).
		mutex_guard hashes(&hash_lock);
		// Taken after hash_lock, the same order as in the status line; the reverse order here
		// could deadlock with a thread in hashmeter.
		mutex_guard counters(&stats_lock);
		run_secs = run_seconds();
		summary_totals(pool_list, run_secs, best);
		if (pool_list.size() > 1) {
			for (const struct pool *pool : pool_list)
				summary_pool(pool);
		}
		// Kept for the share target below, so that it agrees with the totals just printed even if
		// more shares arrive meanwhile.
		accepted = total_accepted;
	}

	applog(LOG_LEVEL_WARNING, "Summary of per device statistics:\n");
	// This loop must stay outside the block above: get_statline_over takes hash_lock and
	// stats_lock itself. The averages use the same run time as the totals.
	for (struct qxpu_info *qxpu : device_snapshot()) {
		char line[STATLINE_SIZE];
		get_statline_over(line, sizeof(line), qxpu, run_secs);
		applog(LOG_LEVEL_WARNING, "%s", line);
	}

	// Zero means no share target was set.
	if (opt_shares) {
		applog(LOG_LEVEL_WARNING, "Mined %d accepted shares of %d requested\n", accepted,
		       opt_shares);
		if (accepted < opt_shares)
			applog(LOG_LEVEL_WARNING, "WARNING - Mined only %d shares of %d requested.",
			       accepted, opt_shares);
	}
	applog(LOG_LEVEL_WARNING, " ");
	fflush(stderr);
	fflush(stdout);
}

void zero_bestshare(void)
{
	// The number and its text change under one write hold, so print_summary copies either the old
	// text or the new "0", not a mixture.
	gated_wlock(&control_lock);
	best_diff = 0;
	suffix_string(best_diff, best_share, sizeof(best_share), 0);
	for (struct pool *pool : pool_snapshot())
		pool->best_diff = 0;
	gated_wunlock(&control_lock);
}

// Share counts, difficulty sums and hardware errors change under stats_lock.
static void zero_share_counters(const std::vector<struct pool *> &pool_list,
				const std::vector<struct qxpu_info *> &device_list)
{
	// One hold covers the program, pool and device counters, so a summary's totals and pool blocks
	// are either all from before the reset or all from after it.
	mutex_guard hold(&stats_lock);
	total_getworks = 0;
	total_accepted = total_rejected = hw_errors = 0;
	total_stale = total_discarded = local_work = 0;
	total_go = total_ro = total_diff1 = found_blocks = 0;
	total_diff_accepted = total_diff_rejected = total_diff_stale = 0.0;

	for (struct pool *pool : pool_list) {
		pool->accepted = pool->rejected = 0;
		pool->getworks = pool->stale_shares = pool->discarded_work = 0;
		pool->get_failures = pool->remote_failures = 0;
		pool->diff1 = 0;
		pool->last_share_time = 0;
		pool->diff_accepted = pool->diff_rejected = pool->diff_stale = 0.0;
		pool->last_share_diff = 0.0;
	}
	for (struct qxpu_info *qxpu : device_list) {
		qxpu->utility = qxpu->diff_accepted = qxpu->diff_rejected = 0.0;
		qxpu->last_share_diff = 0.0;
		qxpu->accepted = qxpu->rejected = qxpu->hw_errors = qxpu->diff1 = 0;
		qxpu->last_share_pool_time = 0;
	}
}

// Restarts the totals and the averages built on them, while the decaying rates carry on. Both
// snapshots are taken first, so devices_lock is not held together with the locks below.
void zero_stats(void)
{
	std::vector<struct pool *> pool_list = pool_snapshot();
	std::vector<struct qxpu_info *> device_list = device_snapshot();

	mutex_lock(&hash_lock);
	qxtime(&total_tv_start);
	total_mhashes_done = 0.0;
	// Until the next status line works out the real run time, readers see one second instead of a
	// time counted from the old start.
	set_total_secs(1.0);
	mutex_unlock(&hash_lock);

	zero_share_counters(pool_list, device_list);
	zero_bestshare();

	for (struct qxpu_info *qxpu : device_list) {
		// meter_thread adds to this total under the same lock; without it, an addition under way
		// could write the old total back over the zero.
		mutex_guard hold(&hash_lock);
		qxpu->total_mhashes = 0.0;
	}
}
