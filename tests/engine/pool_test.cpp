// Pool records: fresh state, numbering and priorities across add and
// remove, the state-flag operations, completing a run-time pool, and the
// program's walks of the pools array while it grows and shrinks.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "pool/poolwatch.h"
#include "engine/pools/strategies.h"
#include "tests/common/closed_port.h"

namespace
{

// Each test starts without pools. Removed records stay allocated, as
// they do in the program.
class PoolTest : public ::testing::Test
{
protected:
	// Clears up before the test as well as after it, so pools left by other tests in the same
	// program do not shift the numbers expected here.
	void SetUp() override
	{
		reset_pools();
	}
	void TearDown() override
	{
		reset_pools();
	}

	// Removes from the end, so no pool has to change its slot, and then sets back the globals that
	// the tests assign directly.
	static void reset_pools()
	{
		while (total_pools)
			remove_pool(pools[total_pools - 1]);
		currentpool = nullptr;
		enabled_pools = 0;
		pools_active = false;
	}

	// pools[i] has number i and the priorities are 0..n-1, each once.
	static void expect_consistent()
	{
		// Counts how often each priority occurs. The two ASSERT lines must come before the count
		// is raised, since a priority outside 0..n-1 would index past the vector.
		std::vector<int> seen(total_pools, 0);
		for (int i = 0; i < total_pools; i++) {
			EXPECT_EQ(pools[i]->pool_no, i);
			ASSERT_GE(pools[i]->priority, 0);
			ASSERT_LT(pools[i]->priority, total_pools);
			seen[pools[i]->priority]++;
		}
		for (int count : seen)
			EXPECT_EQ(count, 1);
	}
};

TEST_F(PoolTest, NewPoolState)
{
	struct pool *p = add_pool();
	EXPECT_EQ(total_pools, 1);
	EXPECT_EQ(pools[0], p);
	EXPECT_EQ(p->pool_no, 0);
	EXPECT_EQ(p->priority, 0);
	EXPECT_EQ(p->enabled, POOL_DISABLED);
	EXPECT_EQ(p->idle_tv.tv_sec, -1);
	EXPECT_STREQ(p->rpc_req, "{\"method\": \"getwork\", \"params\": [], \"id\":0}\n");
	EXPECT_EQ(p->rpc_proxy, nullptr);
	EXPECT_EQ(p->rpc_url, nullptr);
	// A list head that points to itself in both directions is an empty ring; null pointers would
	// break the first insertion.
	EXPECT_EQ(p->curl_ring.next, &p->curl_ring);
	EXPECT_EQ(p->curl_ring.prev, &p->curl_ring);

	// Its locks were created and work.
	mutex_lock(&p->state_lock);
	mutex_unlock(&p->state_lock);
	gated_wlock(&p->session_lock);
	gated_wunlock(&p->session_lock);
	gated_rlock(&p->template_lock);
	gated_runlock(&p->template_lock);
	mutex_lock(&p->socket_lock);
	mutex_unlock(&p->socket_lock);
}

TEST_F(PoolTest, AddedPoolsGetNextNumberAndLowestPriority)
{
	for (int i = 0; i < 3; i++) {
		struct pool *p = add_pool();
		EXPECT_EQ(p->pool_no, i);
		EXPECT_EQ(p->priority, i);
	}
	expect_consistent();
}

// Pools are added from more than one thread (the API, and the option
// callbacks at start-up); only the table's lock keeps two additions from
// taking one number or losing a slot (and ThreadSanitizer sees any access
// outside it).
TEST_F(PoolTest, ConcurrentAdditionsTakeDistinctNumbers)
{
	const int adders = 4, each = 64;
	std::atomic<int> ready{0};
	std::vector<std::vector<struct pool *>> made(adders);
	std::vector<std::thread> threads;
	for (int t = 0; t < adders; t++) {
		threads.emplace_back([&, t] {
			ready++;
			while (ready.load() < adders)
				std::this_thread::yield();
			for (int i = 0; i < each; i++)
				made[t].push_back(add_pool());
		});
	}
	for (std::thread &thread : threads)
		thread.join();

	ASSERT_EQ(total_pools, adders * each);
	expect_consistent();
	std::set<struct pool *> listed(pools, pools + total_pools);
	for (const auto &records : made) {
		for (struct pool *p : records)
			EXPECT_EQ(listed.count(p), 1u);
	}
}

TEST_F(PoolTest, RemovingFirstPoolMovesLastIntoItsSlot)
{
	struct pool *p0 = add_pool(), *p1 = add_pool(), *p2 = add_pool();

	// The last pool fills the gap, so only p2 gets a new number: slot 0 now holds p2 and slot 1
	// still p1. Priorities close up in their old order instead, p1 from 1 to 0 and p2 from 2 to 1.
	// Number and priority therefore no longer agree, and code must not take one for the other.
	remove_pool(p0);
	EXPECT_EQ(total_pools, 2);
	EXPECT_EQ(pools[0], p2);
	EXPECT_EQ(pools[1], p1);
	EXPECT_EQ(p2->pool_no, 0);
	EXPECT_EQ(p1->pool_no, 1);
	EXPECT_EQ(p1->priority, 0);
	EXPECT_EQ(p2->priority, 1);
	// The removed pool gets the old pool count, 3, as its number, which lies outside the slots
	// still in use.
	EXPECT_EQ(p0->pool_no, 3);
	EXPECT_TRUE(p0->removed);
	expect_consistent();

	// The next pool goes on after the survivors.
	struct pool *p3 = add_pool();
	EXPECT_EQ(p3->pool_no, 2);
	EXPECT_EQ(p3->priority, 2);
	expect_consistent();
}

TEST_F(PoolTest, RemovingLastPoolChangesNoOther)
{
	struct pool *p0 = add_pool(), *p1 = add_pool(), *p2 = add_pool();
	// The last slot leaves no gap and the lowest priority leaves nothing to close up, so the other
	// two keep both values.
	remove_pool(p2);
	EXPECT_EQ(total_pools, 2);
	EXPECT_EQ(pools[0], p0);
	EXPECT_EQ(pools[1], p1);
	EXPECT_EQ(p0->priority, 0);
	EXPECT_EQ(p1->priority, 1);
	EXPECT_EQ(p2->pool_no, 3);
	expect_consistent();
}

TEST_F(PoolTest, RemovingKeepsPriorityOrderAfterSwitches)
{
	struct pool *p[4];
	for (struct pool *&slot : p)
		slot = add_pool();
	// Priorities as a switch may leave them: pool 2 first.
	const int priorities[] = {2, 3, 0, 1};
	for (int i = 0; i < 4; i++)
		p[i]->priority = priorities[i];

	// The removed pool had priority 0, so every other priority drops by one: 2, 3 and 1 become 1,
	// 2 and 0. Independently of that, p[3] moves from the last slot into the free slot 2.
	remove_pool(p[2]);
	EXPECT_EQ(p[0]->priority, 1);
	EXPECT_EQ(p[1]->priority, 2);
	EXPECT_EQ(p[3]->priority, 0);
	EXPECT_EQ(pools[2], p[3]);
	expect_consistent();
}

TEST_F(PoolTest, FlagTestAndSet)
{
	// Both operations answer the value the flag had before. A caller can tell from it whether its
	// own call made the change, as the rows with equal start and set values show.
	struct pool *p = add_pool();
	struct Case {
		bool start;
		bool set;
		bool answer;
		bool after;
	} cases[] = {
		{false, true, false, true},
		{true, true, true, true},
		{true, false, true, false},
		{false, false, false, false},
	};
	for (const Case &c : cases) {
		p->lagging = c.start;
		bool answer = c.set ? pool_tset(p, &p->lagging) : pool_tclear(p, &p->lagging);
		EXPECT_EQ(answer, c.answer);
		EXPECT_EQ(p->lagging, c.after);
	}
}

TEST_F(PoolTest, CurrentPool)
{
	struct pool *p0 = add_pool();
	struct pool *p1 = add_pool();
	currentpool = p1;
	EXPECT_EQ(current_pool(), p1);
	currentpool = p0;
	EXPECT_EQ(current_pool(), p0);
}

TEST_F(PoolTest, DetailsEnableAPoolOnce)
{
	struct pool *p = add_pool();
	EXPECT_TRUE(add_pool_details(p, true, strdup(closed_pool_url().c_str()), strdup("worker"),
				     strdup("se:cret")));
	wait_pool_tested(p);
	EXPECT_EQ(p->rpc_url, closed_pool_url());
	EXPECT_STREQ(p->rpc_user, "worker");
	EXPECT_STREQ(p->rpc_pass, "se:cret");
	EXPECT_STREQ(p->rpc_userpass, "worker:se:cret");
	EXPECT_EQ(p->enabled, POOL_ENABLED);
	EXPECT_TRUE(p->idle);
	EXPECT_EQ(enabled_pools, 1);

	struct pool *enabled = add_pool();
	enabled->enabled = POOL_ENABLED;
	EXPECT_TRUE(add_pool_details(enabled, true, strdup(closed_pool_url().c_str()), strdup("u"),
				     strdup("p")));
	wait_pool_tested(enabled);
	EXPECT_EQ(enabled_pools, 1);
}

TEST_F(PoolTest, DetailsNotLiveAnswerWhetherAnyPoolIsAlive)
{
	for (bool alive : {false, true}) {
		struct pool *p = add_pool();
		pools_active = alive;
		EXPECT_EQ(add_pool_details(p, false, strdup(closed_pool_url().c_str()), strdup("u"),
					   strdup("p")),
			  alive);
		EXPECT_FALSE(p->testing);
	}
}

TEST_F(PoolTest, ProxyPrefixSplitsOff)
{
	// A proxy is split off only when a known prefix and a "|" are both there. "socks5h:proxy:1080"
	// has the prefix but no "|", so it stays a plain URL with proxy type 0. The type is the number
	// that proxytype() turns back into the prefix, such as 6 for "socks4a:".
	struct Case {
		const char *url;
		const char *answer;
		const char *proxy;
		int type;
	} cases[] = {
		{"http://pool.example:8332", "http://pool.example:8332", nullptr, 0},
		{"socks4a:proxy.example:1080|http://pool.example", "http://pool.example",
		 "proxy.example:1080", 6},
		{"http0:proxy:3128|http://p", "http://p", "proxy:3128", 1},
		{"socks5h:proxy:1080", "socks5h:proxy:1080", nullptr, 0},
		{"stratum+tcp://pool.example:3333", "stratum+tcp://pool.example:3333", nullptr, 0},
	};
	for (const Case &c : cases) {
		struct pool *p = add_pool();
		// A heap copy gives get_proxy() text that may be written to, which a string literal may
		// not.
		char *url = strdup(c.url);
		EXPECT_STREQ(get_proxy(url, p), c.answer) << c.url;
		if (c.proxy)
			EXPECT_STREQ(p->rpc_proxy, c.proxy) << c.url;
		else
			EXPECT_EQ(p->rpc_proxy, nullptr) << c.url;
		EXPECT_EQ(p->rpc_proxytype, c.type) << c.url;
		// The pool's URL text stays the caller's allocation.
		p->rpc_url = url;
	}
}

TEST(ProxyType, Prefixes)
{
	EXPECT_STREQ(proxytype(0), "http:");
	EXPECT_STREQ(proxytype(6), "socks4a:");
	EXPECT_STREQ(proxytype(7), "socks5h:");
	// A number without a prefix of its own answers a fixed text, so callers need no null check for
	// it.
	EXPECT_STREQ(proxytype(3), "invalid");
}

// done is atomic because the test sets it while the walker reads it. visits is written by the
// walker alone.
struct walk_state {
	std::atomic<bool> done{false};
	long visits = 0;
};

// The program's own walkers of the pool table: the Balance strategy's
// choice of a pool for each work, and the pool watcher's pass.
void *walk_pools(void *arg)
{
	walk_state *state = static_cast<walk_state *>(arg);
	struct timeval now = {0, 0};
	while (!state->done.load()) {
		select_pool(false);
		watchpool_pass(1, &now);
		state->visits++;
	}
	return nullptr;
}

// The API adds and removes pools while other threads walk the array: a
// walker never sees a freed array or an empty slot, and (under
// ThreadSanitizer) reads each slot as it is published.
TEST_F(PoolTest, WalkersSurviveGrowthAndRemoval)
{
	int strategy = pool_strategy;
	pool_strategy = STRATEGY_BALANCE;
	walk_state state;
	pthread_t walker;
	ASSERT_EQ(pthread_create(&walker, nullptr, walk_pools, &state), 0);
	for (int i = 0; i < 300; i++) {
		add_pool();
		if (i % 7 == 6)
			remove_pool(pools[i % total_pools]);
		if (i % 5 == 4)
			remove_pool(pools[total_pools / 2]);
	}
	state.done = true;
	pthread_join(walker, nullptr);
	pool_strategy = strategy;
	EXPECT_GT(state.visits, 0);
	expect_consistent();
}

} // namespace
