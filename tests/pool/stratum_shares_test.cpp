// Shares awaiting a stratum pool's answer: an answer is matched by id only
// within its own pool, a dropped connection counts each waiting share stale
// once, and so does a send that fails and may not be repeated.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_threads.h"
#include "support/locks.h"
#include "support/shared.h"

namespace
{

// Puts shares straight into the global stratum_shares table for two pools, then checks what an
// answer or a dropped connection does to the counters. Table and totals are global, so TearDown
// empties both pools' shares before removing the pools their work points to.
class StratumShares : public ::testing::Test
{
protected:
	void SetUp() override
	{
		a = add_pool();
		b = add_pool();
	}
	void TearDown() override
	{
		clear_stratum_shares(a);
		clear_stratum_shares(b);
		remove_pool(b);
		remove_pool(a);
	}

	// Table entry and pending count change under one hold of sshare_lock, keeping the two in step.
	// HASH_ADD_INT does not look for duplicates, so each call needs an unused id.
	static void waiting_share(struct pool *pool, int id, double diff)
	{
		struct stratum_share *sshare =
			static_cast<struct stratum_share *>(calloc(1, sizeof(*sshare)));
		sshare->work = make_work();
		sshare->work->pool = pool;
		sshare->work->work_diff = diff;
		sshare->id = id;
		mutex_lock(&sshare_lock);
		HASH_ADD_INT(stratum_shares, id, sshare);
		pool->pending_shares++;
		mutex_unlock(&sshare_lock);
	}

	struct pool *a = nullptr, *b = nullptr;
};

TEST_F(StratumShares, AnAnswerFromAnotherPoolDoesNotTakeTheShare)
{
	waiting_share(b, 4242, 1);
	EXPECT_FALSE(stratum_share_answer(a, 4242, nullptr, nullptr, nullptr));
	EXPECT_EQ(b->pending_shares, 1);
	EXPECT_EQ(a->pending_shares, 0);
}

TEST_F(StratumShares, ADroppedConnectionCountsEachWaitingShareStaleOnce)
{
	waiting_share(a, 5001, 2);
	waiting_share(a, 5002, 3);
	waiting_share(b, 5003, 5);
	// The totals span all pools and earlier tests, so only their growth is compared: 2 + 3 = 5 for
	// pool a, without b's 5.
	int stale_before = total_stale;
	double diff_before = total_diff_stale;

	clear_stratum_shares(a);
	EXPECT_EQ(a->pending_shares, 0);
	EXPECT_EQ(a->stale_shares, 2u);
	EXPECT_EQ(total_stale, stale_before + 2);
	EXPECT_EQ(total_diff_stale, diff_before + 5);
	EXPECT_EQ(b->pending_shares, 1);

	// Nothing of pool a is left in the table, so a second clear counts nothing and a late answer
	// to 5001 finds no share.
	clear_stratum_shares(a);
	EXPECT_EQ(a->stale_shares, 2u);
	EXPECT_EQ(total_stale, stale_before + 2);
	EXPECT_FALSE(stratum_share_answer(a, 5001, nullptr, nullptr, nullptr));
}

// Without a connection every send fails; these shares may not be resent
// (or not now), so each is given up at once and counted stale once.
TEST_F(StratumShares, AShareWhoseSendFailsAndMayNotBeResentIsCountedStale)
{
	struct give_up_case {
		const char *name;
		bool lowmem;
		const char *nonce1; // of the share's work; the pool's is 08000002
		bool removed;
	} cases[] = {
		{"under --lowmem", true, "08000002", false},
		{"built in another session", false, "0a0b0c0d", false},
		{"of a removed pool", false, "08000002", true},
	};
	a->rpc_user = strdup("miner");
	a->nonce1 = strdup("08000002");
	for (const give_up_case &c : cases) {
		SCOPED_TRACE(c.name);
		opt_lowmem = c.lowmem;
		store_shared(a->removed, c.removed);
		struct work *work = make_work();
		work->pool = a;
		work->work_diff = 2;
		work->job_id = strdup("a1");
		work->nonce1 = strdup(c.nonce1);
		work->nonce2 = strdup("01000000");
		work->ntime = strdup("504e86b9");
		int stale_before = total_stale;
		unsigned int pool_before = a->stale_shares;

		submit_stratum_share(a, work);
		EXPECT_EQ(total_stale, stale_before + 1);
		EXPECT_EQ(a->stale_shares, pool_before + 1);
		EXPECT_EQ(a->pending_shares, 0);
	}
	opt_lowmem = false;
	store_shared(a->removed, false);
}

} // namespace
