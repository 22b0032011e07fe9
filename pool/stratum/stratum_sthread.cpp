// The stratum send thread of one pool. A share enters stratum_shares
// before its line is first sent, so an answer that comes at once finds
// it; while it is resent the table keeps owning it, and whichever of the
// answer, a dropped connection or the send thread giving up takes it out
// of the table is the one that accounts for it, once.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/mining/shares.h"
#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_lines.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_threads.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

static int64_t now_secs(void)
{
	struct timeval now;
	qxtime(&now);
	return (int64_t)now.tv_sec;
}

static std::string format_submit(struct pool *pool, const struct work *work, int id)
{
	char nonce[9];
	snprintf(nonce, sizeof(nonce), "%02x%02x%02x%02x", work->data[76], work->data[77],
		 work->data[78], work->data[79]);
	return submit_line(pool->rpc_user, work->job_id, work->nonce2, work->ntime, nonce, id);
}

// Takes the share out of the table if it is still there.
static struct stratum_share *take_share(struct pool *pool, int id)
{
	struct stratum_share *sshare = NULL;
	mutex_lock(&sshare_lock);
	HASH_FIND_INT(stratum_shares, &id, sshare);
	if (sshare) {
		HASH_DEL(stratum_shares, sshare);
		pool->pending_shares--;
	}
	mutex_unlock(&sshare_lock);
	return sshare;
}

static bool still_waiting(int id)
{
	struct stratum_share *sshare = NULL;
	mutex_lock(&sshare_lock);
	HASH_FIND_INT(stratum_shares, &id, sshare);
	mutex_unlock(&sshare_lock);
	return sshare != NULL;
}

static bool same_session(struct pool *pool, const std::string &nonce1)
{
	gated_rlock(&pool->session_lock);
	bool same = pool->nonce1 && nonce1 == pool->nonce1;
	gated_runlock(&pool->session_lock);
	return same;
}

static void give_up(struct pool *pool, int id)
{
	applog(LOG_LEVEL_DEBUG, "Failed to submit stratum share, discarding");
	struct stratum_share *sshare = take_share(pool, id);
	if (!sshare)
		return; // accounted for by whoever took it
	free_work(sshare->work);
	free(sshare);
	mutex_lock(&stats_lock);
	total_stale++;
	pool->stale_shares++;
	mutex_unlock(&stats_lock);
}

// Shares still queued when the pool is removed never reach it; a frozen
// queue takes no more, so what is in it now is all there is.
static void drop_queued_shares(struct pool *pool)
{
	const struct timespec already_due = {0, 0};
	int dropped = 0;
	double diff = 0;
	while (void *item = tq_pop(pool->stratum_q, &already_due)) {
		struct work *work = static_cast<struct work *>(item);
		diff += work->work_diff;
		free_work(work);
		dropped++;
	}
	if (dropped)
		count_lost_shares(pool, dropped, diff);
}

void submit_stratum_share(struct pool *pool, struct work *work)
{
	struct stratum_share *sshare =
		static_cast<struct stratum_share *>(calloc(1, sizeof(*sshare)));
	if (!sshare)
		quit(1, "Failed to calloc stratum_share in stratum_sthread");
	sshare->work = work;
	sshare->submit_time = now_secs();
	std::string nonce1 = work->nonce1 ? work->nonce1 : "";
	uint32_t word = share_hash_word(work);

	mutex_lock(&sshare_lock);
	int id = sshare->id = swork_id++;
	std::string line = format_submit(pool, work, id);
	HASH_ADD_INT(stratum_shares, id, sshare);
	pool->pending_shares++;
	mutex_unlock(&sshare_lock);
	int64_t submit_time = sshare->submit_time;
	// From here on the table owns the share.

	applog(LOG_LEVEL_INFO, "Submitting share %08lx to pool %d", (unsigned long)word,
	       load_shared(pool->pool_no));
	// A removed pool's connection is closed for good: no resend reaches it.
	while (now_secs() <= submit_time + 119 && !load_shared(pool->removed)) {
		if (stratum_send_line(pool, line)) {
			if (pool_tclear(pool, &pool->submit_fail))
				applog(LOG_LEVEL_WARNING,
				       "Pool %d communication resumed, submitting work",
				       load_shared(pool->pool_no));
			applog(LOG_LEVEL_DEBUG,
			       "Successfully submitted, adding to stratum_shares db");
			return;
		}
		if (!pool_tset(pool, &pool->submit_fail) && cnx_needed(pool)) {
			applog(LOG_LEVEL_WARNING, "Pool %d stratum share submission failure",
			       load_shared(pool->pool_no));
			mutex_lock(&stats_lock);
			total_ro++;
			pool->remote_failures++;
			mutex_unlock(&stats_lock);
		}
		if (opt_lowmem) {
			applog(LOG_LEVEL_DEBUG,
			       "Lowmem option prevents resubmitting stratum share");
			break;
		}
		if (!same_session(pool, nonce1)) {
			applog(LOG_LEVEL_DEBUG,
			       "No matching session id for resubmitting stratum share");
			break;
		}
		nmsleep(5000);
		if (!still_waiting(id))
			return; // dropped with the connection and counted there
	}
	give_up(pool, id);
}

void *stratum_sthread(void *userdata)
{
	struct pool *pool = static_cast<struct pool *>(userdata);
	pool_thread_guard guard(pool);
	pool_thread_begin(pool, "StratumS");

	struct thread_q *q = tq_new();
	if (!q)
		quit(1, "Failed to create stratum_q in stratum_sthread");
	__atomic_store_n(&pool->stratum_q, q, __ATOMIC_RELEASE);

	while (!load_shared(pool->removed)) {
		struct work *work = static_cast<struct work *>(tq_pop(pool->stratum_q, NULL));
		if (!work) {
			if (load_shared(pool->removed))
				break;
			quit(1, "Stratum q returned empty work");
		}
		submit_stratum_share(pool, work);
	}
	tq_freeze(pool->stratum_q);
	drop_queued_shares(pool);
	return NULL;
}
