// The signal thread: the first SIGINT or SIGTERM runs the handler on an
// ordinary thread, a later one acts as before start-up; SIGPIPE is ignored.
#include "platform/platform.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <thread>

namespace
{

pthread_t main_thread;

void report_and_stall(int sig)
{
	// Stands for a stop sequence that takes its time.
	printf("handled %d on %s\n", sig,
	       pthread_equal(pthread_self(), main_thread) ? "main" : "another thread");
	fflush(stdout);
	for (;;)
		pause();
}

// Starts the signal thread and waits for a signal to end the process.
void start_and_wait()
{
	main_thread = pthread_self();
	if (plat_signals_start(report_and_stall) != 0)
		printf("start failed\n");
	printf("ready\n");
	fflush(stdout);
	for (;;)
		pause();
}

struct signal_case {
	int first, second;
};

TEST(Signals, FirstRunsTheHandlerSecondActsAsBefore)
{
	const signal_case cases[] = {
		{SIGINT, SIGINT},
		{SIGTERM, SIGTERM},
		{SIGTERM, SIGINT},
		{SIGINT, SIGTERM},
	};
	for (const auto &c : cases) {
		child_process child(start_and_wait);
		ASSERT_TRUE(child.wait_for_output("ready\n", 10000));
		kill(child.pid, c.first);
		const std::string handled =
			"handled " + std::to_string(c.first) + " on another thread\n";
		ASSERT_TRUE(child.wait_for_output(handled, 10000)) << child.out;
		kill(child.pid, c.second);
		ASSERT_TRUE(child.finish(10000)) << "the second signal did not end the process";
		EXPECT_TRUE(child.killed_by(c.second)) << c.first << " then " << c.second;
		EXPECT_EQ(child.out, "ready\n" + handled);
	}
}

TEST(Signals, AnIgnoredSignalStaysIgnoredAfterTheFirst)
{
	child_process child([] {
		signal(SIGINT, SIG_IGN);
		start_and_wait();
	});
	ASSERT_TRUE(child.wait_for_output("ready\n", 10000));
	kill(child.pid, SIGINT);
	ASSERT_TRUE(child.wait_for_output("handled 2 on another thread\n", 10000));
	kill(child.pid, SIGINT);
	// The second one is ignored, as before start-up; a SIGTERM after it
	// is still taken, so the process is alive to receive it.
	kill(child.pid, SIGTERM);
	ASSERT_TRUE(child.finish(10000));
	EXPECT_TRUE(child.killed_by(SIGTERM));
}

TEST(Signals, LaterThreadsHaveThemBlockedAndSigpipeIsIgnored)
{
	child_process child([] {
		plat_signals_start(report_and_stall);
		std::thread later([] {
			sigset_t mask;
			pthread_sigmask(SIG_BLOCK, nullptr, &mask);
			printf("blocked in a later thread: %d %d\n", sigismember(&mask, SIGINT),
			       sigismember(&mask, SIGTERM));
		});
		later.join();

		int fds[2];
		if (pipe(fds) == 0) {
			close(fds[0]);
			ssize_t n = write(fds[1], "x", 1);
			printf("write to a closed pipe: %s\n",
			       n < 0 && errno == EPIPE ? "EPIPE" : "?");
		}
	});
	ASSERT_TRUE(child.finish(10000));
	EXPECT_TRUE(child.exited_with(0));
	EXPECT_EQ(child.out, "blocked in a later thread: 1 1\nwrite to a closed pipe: EPIPE\n");
}

TEST(Signals, StartsOnlyOnce)
{
	child_process child([] {
		int first = plat_signals_start(report_and_stall);
		int second = plat_signals_start(report_and_stall);
		printf("%d %d\n", first, second == 0 ? 0 : 1);
	});
	ASSERT_TRUE(child.finish(10000));
	EXPECT_EQ(child.out, "0 1\n");
}

} // namespace
