// Shares found on benchmark work: there is no pool behind the benchmark
// block, so such a share is never submitted. It goes straight through the
// share-result path as an accepted share, so that the console line, the
// counters, the share log and the share quota work as for a pool's share.
#include <jansson.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/mining/shares.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/shared.h"

static void set_device_utility(struct qxpu_info *qxpu)
{
	double run = read_total_secs();
	double secs = run > 1.0 ? run : 1.0;
	mutex_guard hold(&stats_lock);
	qxpu->utility = qxpu->accepted / secs * 60;
}

void count_benchmark_share(struct work *copy)
{
	std::string hashshow;

	applog(LOG_LEVEL_DEBUG, "Benchmark share counted without submitting it");
	if (!load_shared(opt_quiet) && !load_shared(opt_realquiet))
		hashshow = share_text(copy);
	json_t *val = json_pack("{s:b}", "result", 1);
	if (!val)
		quit(1, "Failed to build benchmark share result");
	share_result(val, json_object_get(val, "result"), NULL, copy, hashshow.c_str(), false, "");
	json_decref(val);

	struct thr_info *thr = get_thread(copy->thr_id);
	if (thr)
		set_device_utility(thr->qxpu);
	free_work(copy);
}
