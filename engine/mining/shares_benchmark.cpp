// Shares found on benchmark work: there is no pool behind the benchmark
// block, so such a share is never submitted. It goes straight through the
// share-result path as an accepted share, so that the console line, the
// counters, the share log and the share quota work as for a pool's share.
#include <jansson.h>
#include <stdio.h>

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/mining/shares.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/shared.h"

// The share text the pool paths print: hash word 6, share and work difficulty.
static void benchmark_share_text(const struct work *work, char *buf, size_t bufsiz)
{
	const unsigned char *h = work->hash + 24;
	unsigned long word = (unsigned long)h[0] | (unsigned long)h[1] << 8 |
			     (unsigned long)h[2] << 16 | (unsigned long)h[3] << 24;
	char diffdisp[16];

	suffix_string(work->share_diff, diffdisp, sizeof(diffdisp), 0);
	snprintf(buf, bufsiz, "%08lx Diff %s/%d%s", word, diffdisp, (int)work->work_diff,
		 work->block ? " BLOCK!" : "");
}

static void set_device_utility(struct qxpu_info *qxpu)
{
	double run = read_total_secs();
	double secs = run > 1.0 ? run : 1.0;
	mutex_guard hold(&stats_lock);
	qxpu->utility = qxpu->accepted / secs * 60;
}

void count_benchmark_share(struct work *copy)
{
	char hashshow[64] = "";

	applog(LOG_LEVEL_DEBUG, "Benchmark share counted without submitting it");
	if (!load_shared(opt_quiet) && !load_shared(opt_realquiet))
		benchmark_share_text(copy, hashshow, sizeof(hashshow));
	json_t *val = json_pack("{s:b}", "result", 1);
	if (!val)
		quit(1, "Failed to build benchmark share result");
	share_result(val, json_object_get(val, "result"), NULL, copy, hashshow, false, "");
	json_decref(val);

	struct thr_info *thr = get_thread(copy->thr_id);
	if (thr)
		set_device_utility(thr->qxpu);
	free_work(copy);
}
