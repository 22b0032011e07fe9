// Waiting for a removed pool's threads: threads counted in are woken from
// the long-poll wait and from the send queue, and the wait ends when the
// last of them has ended, or at its time-out while one still runs.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/threads.h"
#include "support/shared.h"

namespace
{

struct pool *new_pool()
{
	struct pool *pool = add_pool();
	pool->stratum_q = tq_new();
	return pool;
}

std::atomic<bool> lp_waiting{false};

// A thread of the pool that waits on lp_cond until the pool is removed.
void lp_waiter(struct pool *pool)
{
	pool_thread_guard guard(pool);
	mutex_lock(&lp_lock);
	lp_waiting = true;
	while (!load_shared(pool->removed))
		pthread_cond_wait(&lp_cond, &lp_lock);
	mutex_unlock(&lp_lock);
}

// A thread of the pool that waits for its send queue, as the stratum send
// thread does, until the queue is frozen.
void queue_waiter(struct pool *pool)
{
	pool_thread_guard guard(pool);
	while (!load_shared(pool->removed))
		tq_pop(pool->stratum_q, nullptr);
}

TEST(PoolRelease, WakesAndWaitsForEveryThread)
{
	struct pool *pool = new_pool();
	pool_thread_started(pool);
	std::thread a(lp_waiter, pool);
	pool_thread_started(pool);
	std::thread b(queue_waiter, pool);
	// Once lp_lock is free again the first thread sits in its wait.
	while (!lp_waiting)
		std::this_thread::yield();
	mutex_lock(&lp_lock);
	mutex_unlock(&lp_lock);

	remove_pool(pool);
	EXPECT_TRUE(wait_pool_released(pool, 30000));
	EXPECT_EQ(pool->thread_users, 0);
	a.join();
	b.join();
}

TEST(PoolRelease, TimesOutWhileAThreadStillRuns)
{
	struct pool *pool = new_pool();
	std::atomic<bool> go_on{false};
	pool_thread_started(pool);
	std::thread stuck([&] {
		pool_thread_guard guard(pool);
		while (!go_on)
			std::this_thread::yield();
	});
	remove_pool(pool);
	EXPECT_FALSE(wait_pool_released(pool, 50));
	go_on = true;
	stuck.join();
	EXPECT_TRUE(wait_pool_released(pool, 30000));
}

TEST(PoolRelease, PoolWithoutThreadsIsReleasedAtOnce)
{
	struct pool *pool = new_pool();
	remove_pool(pool);
	EXPECT_TRUE(wait_pool_released(pool, 0));
}

} // namespace
