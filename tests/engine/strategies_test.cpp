// Pool strategies over plain pool records: which pool each work item comes
// from (select_pool), which pool becomes current (switch_pools) and what a
// pool's death and return change, under each of the five strategies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "mainroad_fixture.h"
#include "engine/pools/pool.h"
#include "engine/pools/strategies.h"
#include "pool/stratum/stratum_threads.h"

namespace
{

using mainroad::MainroadTest;

// Drives the pool strategies through global pool records, with no network traffic set up by the
// tests themselves. A test builds its pools, sets the strategy, the ranks and the flags that make
// a pool usable or not, then asks for a pool with select_pool or triggers a change through
// switch_pools, pool_died, pool_resus or stratum_resumed. The outcome is read from the current
// pool, the staged work, the pool fields and the log. Tests that set no strategy rely on failover
// being in force after set-up. The parameterised classes add no behaviour; their tables hold one
// situation in each row.
class StrategiesTest : public MainroadTest
{
protected:
	void SetUp() override
	{
		MainroadTest::SetUp();
		// An idle pool is passed over by the strategies, so the first pool is made usable here as
		// make_pools does for the others.
		pools[0]->idle = false;
	}

	// Pools 0 .. n-1, all usable, pool 0 current.
	void make_pools(int n)
	{
		// Adds only what is missing, so a repeated call with the same n changes nothing.
		// add_test_pool has to raise total_pools, or the loop would not end.
		while (total_pools < n) {
			std::string url =
				"http://pool" + std::to_string(total_pools) + ".example:3333";
			add_test_pool(url.c_str())->idle = false;
		}
	}

	static void set_current(struct pool *pool)
	{
		// Writes the current pool directly under its lock. Going through switch_pools would also
		// change priorities, write log lines and perhaps drop staged work.
		gated_wlock(&control_lock);
		currentpool = pool;
		gated_wunlock(&control_lock);
	}

	static std::vector<int> priorities()
	{
		// The result is indexed by pool number and holds ranks, with 0 the highest: {1, 2, 0, 3}
		// says that pool 2 comes first.
		std::vector<int> out;
		for (int i = 0; i < total_pools; i++)
			out.push_back(pools[i]->priority);
		return out;
	}

	// Sets priorities so that pools[order[0]] ranks highest.
	static void rank(const std::vector<int> &order)
	{
		// This turns a list of pools by rank into a rank for each pool: {1, 0} gives pool 1
		// priority 0 and pool 0 priority 1. A pool left out of order keeps its old priority, which
		// may then occur twice.
		for (size_t r = 0; r < order.size(); r++)
			pools[order[r]]->priority = (int)r;
	}

	void stage_for(struct pool *owner)
	{
		struct work *work = new_work();
		// The owner is set before the push, since staged_of tells the items apart by it.
		work->pool = owner;
		hash_push(work);
	}

	static int staged_of(struct pool *owner)
	{
		int n = 0;
		// The list may be changed by other threads, so it is walked under its lock. stgd_lock is
		// itself a pointer, hence no address operator.
		mutex_lock(stgd_lock);
		for (struct work *w = staged_work; w; w = (struct work *)w->hh.next)
			n += w->pool == owner;
		mutex_unlock(stgd_lock);
		return n;
	}
};

TEST_F(StrategiesTest, LoadBalanceTakesTurnsInNumberOrder)
{
	make_pools(3);
	pool_strategy = STRATEGY_LOAD_BALANCE;

	std::vector<int> got;
	// Seven selections over three pools wrap round twice. Only the step from one to the next is
	// checked, so it does not matter which pool the first turn falls on.
	for (int i = 0; i < 7; i++)
		got.push_back(select_pool(false)->pool_no);
	for (size_t i = 1; i < got.size(); i++)
		EXPECT_EQ(got[i], (got[i - 1] + 1) % 3) << "selection " << i;
	EXPECT_EQ(current_pool(), pools[0]) << "selection never changes the current pool";
}

TEST_F(StrategiesTest, TurnTakingSkipsPoolsThatCannotGiveWork)
{
	make_pools(4);
	pool_strategy = STRATEGY_LOAD_BALANCE;
	// Three different reasons to be passed over: not responding, not enabled, and a stratum pool
	// without an active connection.
	pools[1]->idle = true;
	pools[2]->enabled = POOL_REJECTING;
	pools[3]->has_stratum = true; // connection down

	// Five selections are more than the four pools, so the turn passes every unusable one at least
	// once.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(select_pool(false), pools[0]);

	pools[3]->stratum_active = true;
	std::vector<int> got;
	for (int i = 0; i < 4; i++)
		got.push_back(select_pool(false)->pool_no);
	// With two usable pools the turns alternate, so four selections give two each wherever they
	// start.
	EXPECT_EQ(std::count(got.begin(), got.end(), 3), 2);
	EXPECT_EQ(std::count(got.begin(), got.end(), 0), 2);
}

TEST_F(StrategiesTest, TurnTakingWithNoUsablePoolGivesTheCurrentOne)
{
	make_pools(2);
	pool_strategy = STRATEGY_LOAD_BALANCE;
	pools[0]->idle = pools[1]->idle = true;
	// Pool 1 is made current so that the fallback can be told from one that simply returns the
	// first pool.
	set_current(pools[1]);
	EXPECT_EQ(select_pool(false), pools[1]);
}

// The turn index may point past the end after pools were removed; the
// next turn wraps instead of reading beyond the array.
TEST_F(StrategiesTest, TurnWrapsAfterPoolsAreRemoved)
{
	make_pools(3);
	pool_strategy = STRATEGY_LOAD_BALANCE;
	// Leaves the turn at the last of the three pools, so that its index lies beyond the array once
	// two are gone.
	while (select_pool(false) != pools[2]) {
	}
	// The higher number goes first, so pools[1] still names the intended pool in the next call.
	remove_pool(pools[2]);
	remove_pool(pools[1]);
	ASSERT_EQ(total_pools, 1);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(select_pool(false), pools[0]);
}

struct lag_case {
	// Becomes part of the test's name, for which googletest accepts letters, digits and
	// underscores and no duplicates within the suite.
	const char *name;
	int strategy;
	bool lagging;
	bool fail_only;
	bool turns; // the selection moves off the current pool
};

class LaggingTest : public StrategiesTest, public ::testing::WithParamInterface<lag_case>
{
};

TEST_P(LaggingTest, LaggingSchedulerTurnsToOtherPoolsUnlessFailoverOnly)
{
	const lag_case &c = GetParam();
	make_pools(3);
	pool_strategy = c.strategy;
	opt_fail_only = c.fail_only;

	bool moved = false;
	// Three turns over three pools can meet pool 0 only once, so turn-taking is bound to show,
	// while staying on the current pool leaves moved false.
	for (int i = 0; i < 3; i++)
		moved |= select_pool(c.lagging) != pools[0];
	EXPECT_EQ(moved, c.turns);
}

// A lagging scheduler moves on to other pools unless failover-only forbids it. Load balancing
// takes turns in any case, as the last row shows with failover-only set and no lag.
INSTANTIATE_TEST_SUITE_P(
	Strategies, LaggingTest,
	::testing::Values(lag_case{"FailoverSteady", STRATEGY_FAILOVER, false, false, false},
			  lag_case{"FailoverLagging", STRATEGY_FAILOVER, true, false, true},
			  lag_case{"FailoverLaggingFailOnly", STRATEGY_FAILOVER, true, true, false},
			  lag_case{"RoundRobinSteady", STRATEGY_ROUND_ROBIN, false, false, false},
			  lag_case{"RotateLagging", STRATEGY_ROTATE, true, false, true},
			  lag_case{"LoadBalanceFailOnly", STRATEGY_LOAD_BALANCE, false, true,
				   true}),
	[](const ::testing::TestParamInfo<lag_case> &info) { return info.param.name; });

struct balance_case {
	const char *name;
	// Indexed by pool number, as is idle. The test reads three entries of both, so a shorter list
	// would be read past its end.
	std::vector<int> shares; // balance_shares of pools 0, 1, 2
	std::vector<bool> idle;
	int current;
	int chosen;
};

class BalanceTest : public StrategiesTest, public ::testing::WithParamInterface<balance_case>
{
};

TEST_P(BalanceTest, ChoosesTheUsablePoolWithFewestShares)
{
	const balance_case &c = GetParam();
	make_pools(3);
	pool_strategy = STRATEGY_BALANCE;
	for (int i = 0; i < 3; i++) {
		pools[i]->balance_shares = c.shares[i];
		pools[i]->idle = c.idle[i];
	}
	set_current(pools[c.current]);

	struct pool *got = select_pool(false);
	ASSERT_EQ(got, pools[c.chosen]);
	// Being chosen raises the pool's own count, which is what moves later selections elsewhere: in
	// FewestWins pool 1 goes from 2 to 3. The current pool stays as it was.
	EXPECT_EQ(got->balance_shares, c.shares[c.chosen] + 1);
	EXPECT_EQ(current_pool(), pools[c.current]);
}

INSTANTIATE_TEST_SUITE_P(
	Strategies, BalanceTest,
	::testing::Values(
		// Equal counts below the current pool's: the lowest number wins.
		balance_case{"LowestNumberOnTie", {3, 3, 5}, {false, false, false}, 2, 0},
		balance_case{"CurrentWinsTies", {4, 4, 4}, {false, false, false}, 1, 1},
		balance_case{"FewestWins", {9, 2, 4}, {false, false, false}, 0, 1},
		// Every other pool idle: the current pool, idle or not.
		balance_case{"OthersIdle", {0, 0, 7}, {true, true, true}, 2, 2},
		// An idle current pool never beats a live one, whatever the counts.
		balance_case{"IdleCurrentLosesToLivePool", {0, 5, 9}, {true, false, false}, 0, 1}),
	[](const ::testing::TestParamInfo<balance_case> &info) { return info.param.name; });

TEST_F(StrategiesTest, SwitchGivesTheSelectedPoolTopPriority)
{
	make_pools(4);
	rank({0, 1, 2, 3});
	switch_pools(pools[2]);
	// Pool 2 takes rank 0, the pools that were above it move down by one, and pool 3, which was
	// below it, keeps its rank.
	EXPECT_EQ(priorities(), (std::vector<int>{1, 2, 0, 3}));
	EXPECT_EQ(current_pool(), pools[2]);
	EXPECT_TRUE(log->contains("Switching to pool 2 http://pool2.example:3333"));
}

TEST_F(StrategiesTest, FailoverLeavesADeadPoolAndReturnsWhenItIsAlive)
{
	make_pools(2);
	rank({1, 0});
	pools[1]->idle = true;
	// A null argument selects no pool and leaves the choice to the strategy. Pool 1 ranks first
	// but is idle, so pool 0 stays.
	switch_pools(nullptr);
	EXPECT_EQ(current_pool(), pools[0]);

	// The idle flag has to be cleared before pool_resus, because the switch it makes passes over
	// idle pools. The result is true since the flag was set.
	ASSERT_TRUE(pool_tclear(pools[1], &pools[1]->idle));
	pool_resus(pools[1]);
	EXPECT_EQ(current_pool(), pools[1]);
	EXPECT_TRUE(log->contains("Pool 1 http://pool1.example:3333 alive"));
	EXPECT_TRUE(log->contains("Switching to pool 1 http://pool1.example:3333"));

	pool_died(pools[1]);
	// A second report of the same death must change nothing; the counts below show one message and
	// one switch.
	pool_died(pools[1]);
	EXPECT_EQ(current_pool(), pools[0]);
	EXPECT_EQ(log->count("Pool 1 http://pool1.example:3333 not responding!"), 1);
	EXPECT_EQ(log->count("Switching to pool 0 "), 1);
}

TEST_F(StrategiesTest, DeathOfABackupPoolOnlyLogs)
{
	make_pools(2);
	pool_died(pools[1]);
	EXPECT_EQ(current_pool(), pools[0]);
	EXPECT_TRUE(log->contains("Pool 1 http://pool1.example:3333 failed to return work"));
	EXPECT_FALSE(log->contains("Switching to pool"));
	EXPECT_NE(pools[1]->idle_tv.tv_sec, -1);
}

TEST_F(StrategiesTest, ReturnOfALowerRankedPoolKeepsTheCurrentOne)
{
	make_pools(2);
	// Pool 1 is usable but ranks below pool 0, so its return gives no reason to leave the current
	// pool.
	pool_resus(pools[1]);
	EXPECT_EQ(current_pool(), pools[0]);
	EXPECT_FALSE(log->contains("Switching to pool"));
}

TEST_F(StrategiesTest, FailoverWithNoUsablePoolKeepsTheOldOne)
{
	make_pools(2);
	pools[0]->idle = pools[1]->idle = true;
	switch_pools(nullptr);
	EXPECT_EQ(current_pool(), pools[0]);
	EXPECT_FALSE(log->contains("Switching to pool"));
}

struct turn_case {
	const char *name;
	int strategy;
	int selected; // -1: none
	// One entry for each of the four pools, as in enabled. A pool is taken as the next one when it
	// is neither idle nor disabled or rejecting.
	std::vector<bool> idle;
	std::vector<int> enabled;
	int chosen;
};

class TurnSwitchTest : public StrategiesTest, public ::testing::WithParamInterface<turn_case>
{
};

TEST_P(TurnSwitchTest, RoundRobinAndRotateMoveToTheNextUsablePool)
{
	const turn_case &c = GetParam();
	make_pools(4);
	pool_strategy = c.strategy;
	// Every row starts from pool 1, so the search looks at 2, 3 and 0 in that order.
	set_current(pools[1]);
	for (int i = 0; i < 4; i++) {
		pools[i]->idle = c.idle[i];
		pools[i]->enabled = c.enabled[i];
	}
	switch_pools(c.selected < 0 ? nullptr : pools[c.selected]);
	EXPECT_EQ(current_pool(), pools[c.chosen]);
}

constexpr int on = POOL_ENABLED, off = POOL_DISABLED, rej = POOL_REJECTING;

// In WrapsPastTheEnd pools 2 and 3 are idle, so the search passes the end and stops at 0. In
// NoneUsableKeepsOld the three others are idle and pool 1 remains.
INSTANTIATE_TEST_SUITE_P(
	Strategies, TurnSwitchTest,
	::testing::Values(turn_case{"NextAfterCurrent",
				    STRATEGY_ROUND_ROBIN,
				    -1,
				    {false, false, false, false},
				    {on, on, on, on},
				    2},
			  turn_case{"WrapsPastTheEnd",
				    STRATEGY_ROTATE,
				    -1,
				    {false, false, true, true},
				    {on, on, on, on},
				    0},
			  turn_case{"SkipsDisabledAndRejecting",
				    STRATEGY_ROTATE,
				    -1,
				    {false, false, false, false},
				    {on, on, off, rej},
				    0},
			  turn_case{"SelectedLive",
				    STRATEGY_ROUND_ROBIN,
				    3,
				    {false, false, false, false},
				    {on, on, on, on},
				    3},
			  // An idle selected pool: the pool after the current one.
			  turn_case{"SelectedIdle",
				    STRATEGY_ROUND_ROBIN,
				    0,
				    {true, false, false, false},
				    {on, on, on, on},
				    2},
			  // A disabled selected pool is not handed out while a live one exists.
			  turn_case{"SelectedDisabled",
				    STRATEGY_ROTATE,
				    3,
				    {false, false, false, false},
				    {on, on, on, off},
				    2},
			  turn_case{"NoneUsableKeepsOld",
				    STRATEGY_ROUND_ROBIN,
				    -1,
				    {true, false, true, true},
				    {on, on, on, on},
				    1}),
	[](const ::testing::TestParamInfo<turn_case> &info) { return info.param.name; });

TEST_F(StrategiesTest, SwitchUnderBalancingStrategiesLogsNothingAndKeepsWork)
{
	for (int strategy : {STRATEGY_LOAD_BALANCE, STRATEGY_BALANCE}) {
		make_pools(2);
		pool_strategy = strategy;
		rank({1, 0});
		// A new stratum pool makes failover drop the old pool's staged work, as SwitchDropTest
		// shows. The item that is left below therefore proves that the balancing strategies keep
		// it.
		pools[1]->has_stratum = true;
		stage_for(pools[0]);
		switch_pools(nullptr);
		EXPECT_EQ(current_pool(), pools[1]);
		EXPECT_EQ(staged_of(pools[0]), 1);
		EXPECT_FALSE(log->contains("Switching to pool"));
		// Removes the item and restores ranks and current pool, so the second strategy starts from
		// the same state; a leftover item would make its count 2.
		clear_staged();
		rank({0, 1});
		set_current(pools[0]);
	}
}

struct drop_case {
	const char *name;
	bool stratum;
	bool gbt;
	bool fail_only;
	int old_left; // the old pool's staged items after the switch
};

class SwitchDropTest : public StrategiesTest, public ::testing::WithParamInterface<drop_case>
{
};

TEST_P(SwitchDropTest, OldPoolsWorkIsDroppedForStratumTemplatesOrFailoverOnly)
{
	const drop_case &c = GetParam();
	make_pools(2);
	opt_fail_only = c.fail_only;
	pools[1]->has_stratum = c.stratum;
	pools[1]->has_gbt = c.gbt;
	stage_for(pools[0]);
	// The new pool gets an item as well, to show that a switch which drops work takes the old
	// pool's and spares this one.
	stage_for(pools[1]);
	// Pool 0 being idle is what forces the switch to pool 1.
	pools[0]->idle = true;
	switch_pools(nullptr);

	ASSERT_EQ(current_pool(), pools[1]);
	EXPECT_EQ(staged_of(pools[0]), c.old_left);
	EXPECT_EQ(staged_of(pools[1]), 1);
	EXPECT_EQ(pools[1]->lagging, c.fail_only);
}

// Stratum, templates or failover-only is enough by itself to empty the old pool's work. With none
// of them the item stays and can still be used.
INSTANTIATE_TEST_SUITE_P(Strategies, SwitchDropTest,
			 ::testing::Values(drop_case{"Getwork", false, false, false, 1},
					   drop_case{"Stratum", true, false, false, 0},
					   drop_case{"Template", false, true, false, 0},
					   drop_case{"FailoverOnly", false, false, true, 0}),
			 [](const ::testing::TestParamInfo<drop_case> &info) {
				 return info.param.name;
			 });

TEST_F(StrategiesTest, MissingPriorityRankTakesThePoolInThatSlot)
{
	make_pools(2);
	// Both pools claim rank 0, so no pool has rank 1. With pool 0 idle the search goes on to rank
	// 1, logs that it found none and falls back to the pool stored in slot 1.
	pools[0]->priority = pools[1]->priority = 0;
	pools[0]->idle = true;
	switch_pools(nullptr);
	EXPECT_TRUE(log->contains("WTF No pool 1 found!"));
	EXPECT_EQ(current_pool(), pools[1]);
}

TEST_F(StrategiesTest, StratumResumedNeedsAJobAndReportsOnce)
{
	make_pools(2);
	// Pool 1 ranks first, so its return must also make it the current pool.
	rank({1, 0});
	pools[1]->has_stratum = true;
	pools[1]->idle = true;

	stratum_resumed(pools[1]);
	EXPECT_TRUE(pools[1]->idle) << "no job on the connection yet";

	pools[1]->stratum_notify = true;
	stratum_resumed(pools[1]);
	// By now the pool is no longer idle, so this call has nothing to report and the message is
	// counted once.
	stratum_resumed(pools[1]);
	EXPECT_FALSE(pools[1]->idle);
	EXPECT_EQ(log->count("Stratum connection to pool 1 resumed"), 1);
	EXPECT_EQ(current_pool(), pools[1]);
}

TEST_F(StrategiesTest, AJobDoesNotResumeAPoolHeldDownForItsDrops)
{
	make_pools(2);
	rank({1, 0});
	pools[1]->has_stratum = true;
	pools[1]->idle = true;
	pools[1]->stratum_notify = true;
	pools[1]->cnx_down = true;

	stratum_resumed(pools[1]);
	EXPECT_TRUE(pools[1]->idle);
	EXPECT_EQ(current_pool(), pools[0]);

	pools[1]->cnx_down = false; // a connection held
	stratum_resumed(pools[1]);
	EXPECT_FALSE(pools[1]->idle);
	EXPECT_EQ(current_pool(), pools[1]);
}

} // namespace
