// One pass of the pool watcher at a time the test chooses: the utility
// re-base of the Balance counters, joining finished pool tests, the re-test
// of pools idle for more than 30 seconds, and the Rotate strategy's timer.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <sys/time.h>

#include "engine/run/globals.h"
#include "engine/pools/rotation.h"
#include "mainroad_fixture.h"
#include "engine/pools/pool.h"
#include "pool/poolwatch.h"

namespace
{

using mainroad::MainroadTest;

// A port where nothing listens: a re-test fails at once.
constexpr const char *dead_url = "http://127.0.0.1:1";

class WatchpoolTest : public MainroadTest
{
protected:
	void SetUp() override
	{
		MainroadTest::SetUp();
		now = {2000000, 0};
		free(pool->rpc_url);
		pool->rpc_url = strdup(dead_url);
		pool->rpc_userpass = strdup("u:p");
		pool->idle = false;
		rotate_tv = now;
	}

	struct timeval now;
};

TEST_F(WatchpoolTest, UtilityIsRebasedOnTheTwentiethPassOnly)
{
	pool->diff1 = 100;
	pool->last_diff1 = 37;
	pool->utility = 1.0;
	pool->balance_shares = 5;

	for (int pass : {1, 19, 0}) {
		watchpool_pass(pass, &now);
		EXPECT_EQ(pool->utility, 1.0) << "pass " << pass;
		EXPECT_EQ(pool->balance_shares, 5);
	}
	watchpool_pass(20, &now);
	EXPECT_DOUBLE_EQ(pool->utility, (1.0 + 63 * 0.63) / 1.63);
	EXPECT_EQ(pool->balance_shares, 24) << "truncated, not rounded";
	EXPECT_EQ(pool->last_diff1, 100);
}

TEST_F(WatchpoolTest, IdlePoolIsRetestedOnlyAfterMoreThan30Seconds)
{
	pool->idle = true;
	pool->idle_tv = {now.tv_sec - 30, 0};
	watchpool_pass(1, &now);
	EXPECT_EQ(pool->idle_tv.tv_sec, now.tv_sec - 30) << "not re-tested yet";

	pool->idle_tv = {now.tv_sec - 31, 0};
	watchpool_pass(1, &now);
	EXPECT_EQ(pool->idle_tv.tv_sec, now.tv_sec) << "re-tested now";
	EXPECT_TRUE(pool->idle) << "the test failed";
	EXPECT_TRUE(log->contains("Testing pool http://127.0.0.1:1"));
	EXPECT_FALSE(log->contains("slow/down")) << "a re-test is a ping";
}

// The session's threads keep an idle stratum pool's connection; its re-test
// asks them only whether the session is up and the pool is not held down
// for dropping it again and again.
TEST_F(WatchpoolTest, AStratumPoolHeldDownForItsDropsFailsItsRetest)
{
	const struct {
		bool active, down, comes_back;
	} cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
	pool->has_stratum = true;
	pool->stratum_init = true;
	for (const auto &c : cases) {
		pool->idle = true;
		pool->idle_tv = {now.tv_sec - 31, 0};
		pool->stratum_active = c.active;
		pool->cnx_down = c.down;
		watchpool_pass(1, &now);
		EXPECT_EQ(pool->idle, !c.comes_back) << c.active << c.down;
	}
	pool->stratum_active = false;
}

TEST_F(WatchpoolTest, DisabledPoolIsNeitherWaitedForNorRetested)
{
	pool->enabled = POOL_DISABLED;
	pool->idle = true;
	pool->idle_tv = {now.tv_sec - 100, 0};
	pool->testing = true; // no test runs: a wait would not return
	watchpool_pass(1, &now);
	EXPECT_TRUE(pool->testing);
	EXPECT_EQ(pool->idle_tv.tv_sec, now.tv_sec - 100);
	pool->testing = false;
}

TEST_F(WatchpoolTest, PoolTestUnderWayIsWaitedFor)
{
	ASSERT_TRUE(start_pool_test(pool));
	ASSERT_TRUE(mainroad::run_bounded([this] { watchpool_pass(1, &now); }));
	EXPECT_FALSE(pool->testing);
}

struct rotate_case {
	const char *name;
	int strategy;
	int period_minutes;
	long since_last; // seconds since the last rotation
	bool rotates;
};

class RotateTest : public WatchpoolTest, public ::testing::WithParamInterface<rotate_case>
{
};

TEST_P(RotateTest, RotatesWhenThePeriodHasPassed)
{
	const rotate_case &c = GetParam();
	struct pool *second = add_test_pool(dead_url);
	second->idle = false;
	pool_strategy = c.strategy;
	opt_rotate_period = c.period_minutes;
	rotate_tv = {now.tv_sec - c.since_last, 0};

	watchpool_pass(1, &now);
	EXPECT_EQ(current_pool(), c.rotates ? second : pool);
	EXPECT_EQ(rotate_tv.tv_sec, c.rotates ? now.tv_sec : now.tv_sec - c.since_last);
	opt_rotate_period = 0;
}

// Whichever control thread ran first at start-up, the watcher's first pass
// finds the period unset; passes come a little over 30 s apart.
TEST_F(WatchpoolTest, TheFirstRotationComesOnePeriodAfterTheFirstPass)
{
	struct pool *second = add_test_pool(dead_url);
	second->idle = false;
	pool_strategy = STRATEGY_ROTATE;
	opt_rotate_period = 1;
	rotate_tv = {0, 0};
	const struct {
		long after_ms;
		struct pool *current;
	} passes[] = {{0, pool}, {30010, pool}, {60020, second}, {90030, second}, {120040, pool}};
	const struct timeval start = now;
	for (const auto &p : passes) {
		now = {start.tv_sec + p.after_ms / 1000, (p.after_ms % 1000) * 1000};
		watchpool_pass(1, &now);
		EXPECT_EQ(current_pool(), p.current) << "pass at " << p.after_ms << " ms";
	}
	opt_rotate_period = 0;
}

INSTANTIATE_TEST_SUITE_P(
	Watchpool, RotateTest,
	::testing::Values(rotate_case{"PeriodPassed", STRATEGY_ROTATE, 2, 121, true},
			  rotate_case{"PeriodNotYetPassed", STRATEGY_ROTATE, 2, 120, false},
			  // Period 0: every pass (30 s apart) rotates.
			  rotate_case{"PeriodZero", STRATEGY_ROTATE, 0, 30, true},
			  rotate_case{"OtherStrategy", STRATEGY_ROUND_ROBIN, 0, 3600, false}),
	[](const ::testing::TestParamInfo<rotate_case> &info) { return info.param.name; });

} // namespace
