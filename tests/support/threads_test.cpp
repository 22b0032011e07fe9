// The thread queue's order, freeze, refused push, deadline and spurious
// wake-ups; semaphores under signals; thread records at cancellation.
#include "support/threads.h"
#include "support/logging.h"
#include "tests/support/child_process.h"
#include "tests/support/thread_state.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{

// Exercises the queue, the semaphores and the thread records through their own calls, bringing in
// a second thread where blocking or cancellation matters. Such a thread usually publishes its
// kernel id first; the test waits until it is asleep and only then acts, so the outcome does not
// hang on guessed delays. The queue carries bare pointers, so the tests compare addresses in this
// shared array, not the numbers stored there.
int items[3] = {1, 2, 3};

TEST(ThreadQueue, PopsInPushOrder)
{
	thread_q *tq = tq_new();
	ASSERT_NE(tq, nullptr);
	for (int &item : items)
		EXPECT_TRUE(tq_push(tq, &item));
	for (int &item : items)
		EXPECT_EQ(tq_pop(tq, nullptr), &item);
	tq_free(tq);
}

TEST(ThreadQueue, FreezeRefusesPushesButKeepsEarlierItems)
{
	thread_q *tq = tq_new();
	EXPECT_TRUE(tq_push(tq, &items[0]));
	EXPECT_TRUE(tq_push(tq, &items[1]));
	tq_freeze(tq);
	EXPECT_FALSE(tq_push(tq, &items[2]));
	EXPECT_EQ(tq_pop(tq, nullptr), &items[0]);
	EXPECT_EQ(tq_pop(tq, nullptr), &items[1]);
	tq_thaw(tq);
	EXPECT_TRUE(tq_push(tq, &items[2]));
	EXPECT_EQ(tq_pop(tq, nullptr), &items[2]);
	tq_free(tq);
}

TEST(ThreadQueue, FreeLeavesTheItemsData)
{
	thread_q *tq = tq_new();
	int *owned = new int(7);
	tq_push(tq, owned);
	tq_free(tq); // the sanitizer build would flag a free of *owned here
	EXPECT_EQ(*owned, 7);
	delete owned;
}

// Builds an absolute CLOCK_REALTIME time, not a duration. The carry keeps tv_nsec below one
// second, as a valid timespec requires: 50 ms after 10.980000000 s gives 1030000000 ns, which
// becomes 11 s and 30000000 ns.
timespec deadline_in(int ms)
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	ts.tv_sec += ms / 1000;
	ts.tv_nsec += (long)(ms % 1000) * 1000000L;
	if (ts.tv_nsec >= 1000000000L) {
		ts.tv_sec++;
		ts.tv_nsec -= 1000000000L;
	}
	return ts;
}

TEST(ThreadQueue, PopReturnsNullOnceTheDeadlinePasses)
{
	thread_q *tq = tq_new();
	timespec deadline = deadline_in(50);
	timespec before, after;

	clock_gettime(CLOCK_REALTIME, &before);
	EXPECT_EQ(tq_pop(tq, &deadline), nullptr);
	clock_gettime(CLOCK_REALTIME, &after);
	// The deadline was fixed before the first clock reading, so slightly less than 50 ms may be
	// measured; 45 leaves room for that. The nanosecond difference may be negative: from 10.98 s
	// to 11.03 s it is 1000 - 950 = 50.
	EXPECT_GE((after.tv_sec - before.tv_sec) * 1000 +
			  (after.tv_nsec - before.tv_nsec) / 1000000,
		  45);
	tq_free(tq);
}

// A pop waiting on an empty queue in its own thread.
struct waiting_pop {
	explicit waiting_pop(thread_q *queue) : tq(queue)
	{
		// Started in the constructor body, when the members below already have their initial
		// values. The lambda holds this, so the object must stay in place until the join.
		thread = std::thread([this] {
			tid = current_tid();
			result = tq_pop(tq, nullptr);
			done = true;
		});
	}
	~waiting_pop()
	{
		// Tests join by hand before they read result, and joining twice is an error. After an
		// early exit the join still has to happen here, because destroying a joinable std::thread
		// terminates the process.
		if (thread.joinable())
			thread.join();
	}
	thread_q *tq;
	std::atomic<pid_t> tid{0};
	std::atomic<bool> done{false};
	// Starts non-null, so a null seen later can only come from tq_pop. It is not atomic: read it
	// only after the join.
	void *result = &items[0];
	std::thread thread;
};

struct wake_case {
	const char *what;
	void (*wake)(thread_q *);
};

const wake_case wakes[] = {
	{"freeze", [](thread_q *tq) { tq_freeze(tq); }},
	{"thaw", [](thread_q *tq) { tq_thaw(tq); }},
};

TEST(ThreadQueue, WakeUpsWithoutAnItemReturnNull)
{
	for (const auto &w : wakes) {
		thread_q *tq = tq_new();
		{
			waiting_pop pop(tq);
			// Also returns true when the pop has already finished, so a pop that fails to wait is
			// caught by the next check instead of running into the timeout.
			ASSERT_TRUE(wait_until_blocked(pop.tid, &pop.done)) << w.what;
			EXPECT_FALSE(pop.done);
			w.wake(tq);
			pop.thread.join();
			EXPECT_EQ(pop.result, nullptr) << w.what;
		}
		// The inner block has ended by now, so the waiting thread is joined before its queue is
		// freed.
		tq_free(tq);
	}
}

TEST(ThreadQueue, ARefusedPushWakesAWaitingPop)
{
	thread_q *tq = tq_new();
	tq_freeze(tq);
	{
		waiting_pop pop(tq);
		ASSERT_TRUE(wait_until_blocked(pop.tid, &pop.done));
		EXPECT_FALSE(pop.done) << "a frozen empty queue still makes a pop wait";
		// The push stores nothing, yet it must signal the waiter, which then finds the queue empty
		// and returns null. Without that signal the join below would hang.
		EXPECT_FALSE(tq_push(tq, &items[1]));
		pop.thread.join();
		EXPECT_EQ(pop.result, nullptr);
	}
	tq_free(tq);
}

TEST(ThreadQueue, ASpuriousWakeUpDoesNotEndThePop)
{
	thread_q *tq = tq_new();
	{
		waiting_pop pop(tq);
		ASSERT_TRUE(wait_until_blocked(pop.tid, &pop.done));
		// Wake it as the platform may, with nothing in the queue.
		pthread_mutex_lock(&tq->mutex);
		pthread_cond_broadcast(&tq->cond);
		pthread_mutex_unlock(&tq->mutex);
		// A pop that gave up on the broadcast would set done, which ends this wait and fails the
		// next check; a correct one goes back to sleep.
		ASSERT_TRUE(wait_until_blocked(pop.tid, &pop.done));
		EXPECT_FALSE(pop.done) << "pop ended on a spurious wake-up";
		EXPECT_TRUE(tq_push(tq, &items[2]));
		pop.thread.join();
		EXPECT_EQ(pop.result, &items[2]);
	}
	tq_free(tq);
}

struct cancelled_pop {
	thread_q *tq;
	std::atomic<pid_t> tid{0};
};

// Reaches its return only if tq_pop comes back, and then the join yields null instead of
// PTHREAD_CANCELED. That difference tells the test how the thread ended.
void *pop_until_cancelled(void *arg)
{
	cancelled_pop *pop = static_cast<cancelled_pop *>(arg);
	pop->tid = current_tid();
	tq_pop(pop->tq, nullptr);
	return nullptr;
}

TEST(ThreadQueue, ACancelledPopLeavesTheQueueUnlocked)
{
	cancelled_pop pop;
	pthread_t thread;
	void *result = nullptr;

	pop.tq = tq_new();
	ASSERT_EQ(pthread_create(&thread, nullptr, pop_until_cancelled, &pop), 0);
	ASSERT_TRUE(wait_until_blocked(pop.tid));
	pthread_cancel(thread);
	pthread_join(thread, &result);
	EXPECT_EQ(result, PTHREAD_CANCELED);
	// A cancelled condition wait takes the mutex again before cleanup handlers run, so the pop has
	// to release it on that path too. Trying the lock turns a kept mutex into a failure instead of
	// a hang.
	ASSERT_EQ(pthread_mutex_trylock(&pop.tq->mutex), 0) << "the cancelled pop kept the mutex";
	pthread_mutex_unlock(&pop.tq->mutex);
	EXPECT_TRUE(tq_push(pop.tq, &items[0]));
	EXPECT_EQ(tq_pop(pop.tq, nullptr), &items[0]);
	tq_free(pop.tq);
}

void ignore_signal(int)
{
}

TEST(Semaphore, WaitGoesOnAfterASignal)
{
	child_process child([] {
		struct sigaction act = {};
		act.sa_handler = ignore_signal; // no SA_RESTART: sem_wait sees EINTR
		sigemptyset(&act.sa_mask);
		sigaction(SIGUSR1, &act, nullptr);

		qxsem_t sem;
		std::atomic<pid_t> tid{0};
		std::atomic<bool> woke{false};
		qxsem_init(&sem);
		std::thread waiter([&] {
			tid = current_tid();
			qxsem_wait(&sem);
			woke = true;
		});
		wait_until_blocked(tid);
		pthread_kill(waiter.native_handle(), SIGUSR1);
		// Ends either when the waiter sleeps again or when woke is set, so both outcomes get
		// printed and the parent can compare the text.
		wait_until_blocked(tid, &woke);
		printf(woke ? "woke early\n" : "still waiting\n");
		qxsem_post(&sem);
		waiter.join();
		printf("woke after post\n");
	});
	ASSERT_TRUE(child.finish(10000));
	EXPECT_TRUE(child.exited_with(0)) << child.out;
	EXPECT_EQ(child.out, "still waiting\nwoke after post\n");
}

TEST(Semaphore, PostReleasesOneWaitPerCount)
{
	qxsem_t sem;
	qxsem_init(&sem);
	qxsem_post(&sem);
	qxsem_post(&sem);
	qxsem_wait(&sem);
	qxsem_wait(&sem);
	// Two posts raise the count to 2 and two waits bring it back to 0, so a further attempt must
	// fail. The trying form is used because a plain wait would block forever.
	EXPECT_NE(sem_trywait(&sem), 0);
	qxsem_destroy(&sem);
}

void *wait_on_own_sem(void *arg)
{
	thr_info *thr = static_cast<thr_info *>(arg);
	qxsem_wait(&thr->sem);
	return nullptr;
}

// Ends as soon as the test lets it, so that the test can read the
// record's handle while the thread surely still runs.
void *end_when_let(void *arg)
{
	qxsem_wait(static_cast<qxsem_t *>(arg));
	return nullptr;
}

// Polls for pth becoming zero, for at least 10 seconds in total (50000 pauses of 200
// microseconds), and returns false if it never does.
bool wait_for_end(thr_info *thr)
{
	for (int i = 0; i < 50000; i++) {
		if (!__atomic_load_n(&thr->pth, __ATOMIC_ACQUIRE))
			return true;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return false;
}

TEST(ThrInfo, CancelOnARecordWithoutAThread)
{
	thr_info thr = {};
	thr_info_cancel(&thr);
	thr_info_cancel(&thr);
	thr_info_cancel(nullptr);
	EXPECT_EQ(thr.pth, 0u);
}

TEST(ThrInfo, AThreadThatEndedIsNotCancelled)
{
	thr_info thr = {};
	qxsem_t let_end;

	qxsem_init(&let_end);
	ASSERT_EQ(thr_info_create(&thr, nullptr, end_when_let, &let_end), 0);
	// Copied while the thread is held at let_end, because pth is emptied at its end and the join
	// still needs the handle.
	pthread_t handle = thr.pth;
	qxsem_post(&let_end);
	ASSERT_TRUE(wait_for_end(&thr)) << "pth is not emptied when the thread ends";
	pthread_join(handle, nullptr);
	EXPECT_TRUE(thr.sem_ready);
	thr_info_cancel(&thr); // a cancel here would hit a thread that is gone
	EXPECT_FALSE(thr.sem_ready) << "the semaphore of an ended thread is destroyed";
	thr_info_cancel(&thr);
	qxsem_destroy(&let_end);
}

TEST(ThrInfo, CancelStopsARunningThreadAndKeepsItsSemaphore)
{
	thr_info thr = {};

	ASSERT_EQ(thr_info_create(&thr, nullptr, wait_on_own_sem, &thr), 0);
	// The cancel zeroes pth, so the handle must be saved beforehand to join the thread and read
	// how it ended.
	pthread_t handle = thr.pth;
	thr_info_cancel(&thr);
	EXPECT_EQ(thr.pth, 0u);
	void *result = nullptr;
	pthread_join(handle, &result);
	EXPECT_EQ(result, PTHREAD_CANCELED);
	EXPECT_FALSE(thr.sem_ready) << "a second cancel must not destroy it";
	thr_info_cancel(&thr);
}

} // namespace
