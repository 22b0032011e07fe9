// Shares awaiting a stratum pool's answer: an answer is matched by id only
// within its own pool, and a dropped connection counts each waiting share
// stale once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "pool/pool.h"
#include "pool/stratum/stratum_threads.h"
#include "support/locks.h"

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

} // namespace
