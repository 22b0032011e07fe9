// The gated read-write lock's ordering and the lock wrappers' fatal ends.
#include "support/locks.h"
#include "support/logging.h"
#include "tests/support/child_process.h"
#include "tests/support/thread_state.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Events in the order the threads saw them.
class event_log
{
public:
	void add(const std::string &event)
	{
		std::lock_guard<std::mutex> hold(lock_);
		events_.push_back(event);
	}
	bool has(const std::string &event)
	{
		std::lock_guard<std::mutex> hold(lock_);
		for (const auto &e : events_)
			if (e == event)
				return true;
		return false;
	}
	// Returns a copy made under the lock, so the caller can compare it without holding anything.
	std::vector<std::string> all()
	{
		std::lock_guard<std::mutex> hold(lock_);
		return events_;
	}

private:
	std::mutex lock_;
	std::vector<std::string> events_;
};

// Looks five times per millisecond of timeout, 50000 times by default. Sleeps can overrun, so the
// real wait may be longer than timeout_ms, but it stays bounded and a missing event gives false.
bool wait_for(event_log &log, const std::string &event, int timeout_ms = 10000)
{
	for (int waited = 0; waited < timeout_ms * 5; waited++) {
		if (log.has(event))
			return true;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return false;
}

class GatedLock : public ::testing::Test
{
protected:
	void SetUp() override
	{
		mutex_init(&lock.mutex);
		rwlock_init(&lock.rwlock);
	}
	gated_rwlock lock;
	event_log log;
};

// The lock is held only for reading when the second reader arrives, so a plain read-write lock
// could let it in. Here it has to queue behind the writer, and the event order at the end shows
// that it did.
TEST_F(GatedLock, NewReadersWaitBehindAWaitingWriter)
{
	std::atomic<pid_t> writer_tid{0}, reader_tid{0};
	std::atomic<bool> reader_in{false};
	std::atomic<bool> release_writer{false};

	gated_rlock(&lock); // the reader that was there first
	std::thread writer([&] {
		writer_tid = current_tid();
		gated_wlock(&lock);
		log.add("writer in");
		while (!release_writer)
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		log.add("writer out");
		gated_wunlock(&lock);
	});
	// The second reader may start only once the writer is blocked; started earlier, it could
	// rightly get in first.
	ASSERT_TRUE(wait_until_blocked(writer_tid));

	std::thread reader([&] {
		reader_tid = current_tid();
		gated_rlock(&lock);
		reader_in = true;
		log.add("reader in");
		gated_runlock(&lock);
	});
	ASSERT_TRUE(wait_until_blocked(reader_tid, &reader_in));
	EXPECT_FALSE(reader_in) << "a new reader got past a waiting writer";

	gated_runlock(&lock);
	ASSERT_TRUE(wait_for(log, "writer in"));
	// No race here: the writer keeps its hold until release_writer is set on the next line.
	EXPECT_FALSE(reader_in);
	release_writer = true;
	writer.join();
	reader.join();
	EXPECT_EQ(log.all(), (std::vector<std::string>{"writer in", "writer out", "reader in"}));
}

TEST_F(GatedLock, DowngradeLetsReadersInAndKeepsWritersOut)
{
	std::atomic<pid_t> writer_tid{0};
	std::atomic<bool> writer_in{false};

	gated_ilock(&lock);
	// From here on this thread has a read hold, which other readers can share and which
	// gated_runlock gives up.
	gated_dlock(&lock);
	std::thread reader([&] {
		gated_rlock(&lock);
		log.add("reader in");
		gated_runlock(&lock);
	});
	ASSERT_TRUE(wait_for(log, "reader in"));
	reader.join();

	std::thread writer([&] {
		writer_tid = current_tid();
		gated_wlock(&lock);
		writer_in = true;
		gated_wunlock(&lock);
	});
	ASSERT_TRUE(wait_until_blocked(writer_tid, &writer_in));
	EXPECT_FALSE(writer_in) << "a writer got in beside a downgraded hold";
	gated_runlock(&lock);
	writer.join();
	EXPECT_TRUE(writer_in);
}

TEST_F(GatedLock, IntermediateHoldLetsNoReaderIn)
{
	std::atomic<pid_t> reader_tid{0};
	std::atomic<bool> reader_in{false};

	gated_ilock(&lock);
	std::thread reader([&] {
		reader_tid = current_tid();
		gated_rlock(&lock);
		reader_in = true;
		gated_runlock(&lock);
	});
	ASSERT_TRUE(wait_until_blocked(reader_tid, &reader_in));
	EXPECT_FALSE(reader_in);
	// The downgrade alone has to free the reader, because the join comes before this thread's
	// gated_runlock.
	gated_dlock(&lock);
	reader.join();
	EXPECT_TRUE(reader_in);
	gated_runlock(&lock);
}

// An error-checking mutex returns an error when its owner locks it again or a thread unlocks it
// without owning it. A default mutex could deadlock or behave unpredictably instead, leaving the
// wrappers no failure to report.
void errorcheck_mutex(pthread_mutex_t *mutex)
{
	pthread_mutexattr_t attr;

	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
	pthread_mutex_init(mutex, &attr);
}

// Pairs the text a wrapper must print with a function that makes its lock call fail. The function
// runs in a forked child, on that child's own copy of the locks below, so one case cannot disturb
// the next.
struct fatal_case {
	const char *text;
	void (*provoke)();
};

pthread_mutex_t check_mutex;
pthread_rwlock_t check_rwlock = PTHREAD_RWLOCK_INITIALIZER;

const fatal_case fatal_cases[] = {
	{"WTF MUTEX ERROR ON LOCK!",
	 [] {
		 errorcheck_mutex(&check_mutex);
		 mutex_lock(&check_mutex);
		 mutex_lock(&check_mutex);
	 }},
	{"WTF MUTEX ERROR ON UNLOCK!",
	 [] {
		 errorcheck_mutex(&check_mutex);
		 mutex_unlock(&check_mutex);
	 }},
	{"WTF MUTEX ERROR ON UNLOCK!",
	 [] {
		 errorcheck_mutex(&check_mutex);
		 mutex_unlock_noyield(&check_mutex);
	 }},
	{"WTF RDLOCK ERROR ON LOCK!",
	 [] {
		 // This thread already holds the write side, so its second request is a self-deadlock that
		 // the lock can report as an error.
		 wr_lock(&check_rwlock);
		 rd_lock(&check_rwlock);
	 }},
	{"WTF WRLOCK ERROR ON LOCK!",
	 [] {
		 wr_lock(&check_rwlock);
		 wr_lock(&check_rwlock);
	 }},
};

TEST(LockWrappers, AFailedCallEndsTheProcessWithItsText)
{
	// A failed call ends its process, hence one child per case. Had the call returned, the printed
	// line and the child's exit status 0 would both show it.
	for (const auto &c : fatal_cases) {
		child_process child([&] {
			opt_quiet = true; // error lines show regardless
			c.provoke();
			printf("returned from a failed lock call\n");
		});
		ASSERT_TRUE(child.started());
		ASSERT_TRUE(child.finish(10000)) << c.text;
		EXPECT_TRUE(child.exited_with(1)) << c.text;
		EXPECT_NE(child.out.find(c.text), std::string::npos) << child.out;
		EXPECT_NE(child.err.find(c.text), std::string::npos) << child.err;
		EXPECT_EQ(child.out.find("returned"), std::string::npos);
	}
}

TEST(LockWrappers, GuardsReleaseOnScopeExit)
{
	pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
	pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;

	{
		mutex_guard hold(&mutex);
		// A try on a held lock fails at once instead of waiting, so the guard can be probed from
		// its own thread.
		EXPECT_NE(pthread_mutex_trylock(&mutex), 0);
	}
	EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
	pthread_mutex_unlock(&mutex);
	{
		wr_guard hold(&rwlock);
		// A read attempt is refused only when the hold is a write hold, so this also tells the two
		// guards apart.
		EXPECT_NE(pthread_rwlock_tryrdlock(&rwlock), 0);
	}
	{
		rd_guard hold(&rwlock);
		EXPECT_NE(pthread_rwlock_trywrlock(&rwlock), 0);
	}
	// Success here proves that both guards let go, and it takes the lock, so it must be undone.
	EXPECT_EQ(pthread_rwlock_trywrlock(&rwlock), 0);
	pthread_rwlock_unlock(&rwlock);
}

} // namespace
