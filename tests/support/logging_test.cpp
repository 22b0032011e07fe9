// The log line as a real process writes it: stamp, text and blanks on
// standard output, the copy on a redirected standard error, the filter,
// the quiet option, the length limit, flushing, and the fatal exit.
#include "support/logging.h"
#include "support/locks.h"
#include "tests/support/child_process.h"
#include "tests/support/quit_stub.h"

#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>

namespace
{

// Runs the logger and quit in forked children and checks what arrives on their two output pipes
// and how they end. A line on standard output is a stamp, the text, these 20 blanks and a newline;
// the copy on standard error has no blanks. Options, hooks and damaged locks are set inside the
// child and vanish with it. Output and exit status are judged after finish has drained the pipes
// and reaped the child. The check for unevaluated arguments runs in the test process instead.
const std::string blanks(20, ' ');

// Every stamp the clock could have shown between two moments.
std::set<std::string> stamps_between(time_t from, time_t to)
{
	std::set<std::string> stamps;

	// Both ends count: a child that runs from second 100 into second 101 may show either stamp.
	for (time_t t = from; t <= to; t++) {
		struct tm tm;
		char stamp[64];

		localtime_r(&t, &tm);
		snprintf(stamp, sizeof(stamp), " [%d-%02d-%02d %02d:%02d:%02d] ", tm.tm_year + 1900,
			 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
		stamps.insert(stamp);
	}
	return stamps;
}

// The precise clock the logger reads; time() may lag it by a tick.
time_t realtime_seconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return ts.tv_sec;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

TEST(Logging, LineOnStandardOutputAndCopyOnRedirectedStandardError)
{
	time_t before = realtime_seconds();
	child_process child([] { applog(LOG_LEVEL_NOTICE, "pool %d says %s", 3, "hello"); });
	ASSERT_TRUE(child.finish(10000));
	time_t after = realtime_seconds();

	auto stamps = stamps_between(before, after);
	// Takes everything before the text as the stamp. If the text is missing, find gives npos, the
	// whole output is taken and the lookup fails.
	const std::string stamp_of_out = child.out.substr(0, child.out.find("pool"));
	EXPECT_EQ(stamps.count(stamp_of_out), 1u) << "stamp \"" << stamp_of_out << "\"";
	EXPECT_EQ(child.out, stamp_of_out + "pool 3 says hello" + blanks + "\n");
	// Uses the stamp cut from standard output, so both streams must show the same clock reading
	// even if the second turns in between.
	EXPECT_EQ(child.err, stamp_of_out + "pool 3 says hello\n");
}

TEST(Logging, QuietLeavesOnlyErrorLinesOnStandardOutput)
{
	child_process child([] {
		opt_quiet = true;
		applog(LOG_LEVEL_WARNING, "a warning");
		applog(LOG_LEVEL_NOTICE, "a notice");
		applog(LOG_LEVEL_ERROR, "an error");
	});
	ASSERT_TRUE(child.finish(10000));
	EXPECT_EQ(child.out.find("a warning"), std::string::npos);
	EXPECT_EQ(child.out.find("a notice"), std::string::npos);
	EXPECT_EQ(count_of(child.out, "an error" + blanks + "\n"), 1u) << child.out;
	// The quiet option must not touch the copy on standard error, so all three lines are expected
	// there.
	for (const char *text : {"a warning\n", "a notice\n", "an error\n"})
		EXPECT_EQ(count_of(child.err, text), 1u) << text;
}

TEST(Logging, MessagesAreCutAt255Characters)
{
	child_process child([] {
		const std::string long_text(300, 'x');
		// One call formats through "%s", the other passes the text with no arguments; both have to
		// cut at the same length.
		applog(LOG_LEVEL_NOTICE, "%s", long_text.c_str());
		applog(LOG_LEVEL_NOTICE, long_text.c_str());
	});
	ASSERT_TRUE(child.finish(10000));
	// The bracket before and the blanks after pin both ends of the run, so exactly 255 characters
	// must remain of the 300.
	EXPECT_EQ(count_of(child.out, "] " + std::string(255, 'x') + blanks + "\n"), 2u);
	EXPECT_EQ(child.out.find(std::string(256, 'x')), std::string::npos);
}

TEST(Logging, TextWithoutArgumentsIsNotAFormat)
{
	child_process child([] {
		// Used as a format, this text would make %s and %n fetch arguments that nobody passed.
		const char *from_pool = "100% %s %n done\nsecond line";
		applog(LOG_LEVEL_NOTICE, from_pool);
		applog(LOG_LEVEL_NOTICE, "%s", from_pool);
	});
	ASSERT_TRUE(child.finish(10000));
	EXPECT_TRUE(child.exited_with(0));
	EXPECT_EQ(count_of(child.out, "] 100% %s %n done\nsecond line" + blanks + "\n"), 2u)
		<< child.out;
	EXPECT_EQ(count_of(child.out, " ["), 2u) << "one stamp per message";
}

// One level under one setting of opt_debug (debug) and opt_log_output (verbose), and whether its
// line should appear.
struct filter_case {
	int level;
	bool debug, verbose, shown;
};

// Errors, warnings and notices need no option, info lines need verbose, and debug lines need both:
// rows 5 and 6 set one option each and stay hidden, row 7 sets both.
const filter_case filter_cases[] = {
	{LOG_LEVEL_ERROR, false, false, true},  {LOG_LEVEL_WARNING, false, false, true},
	{LOG_LEVEL_NOTICE, false, false, true}, {LOG_LEVEL_INFO, false, false, false},
	{LOG_LEVEL_INFO, false, true, true},    {LOG_LEVEL_DEBUG, false, true, false},
	{LOG_LEVEL_DEBUG, true, false, false},  {LOG_LEVEL_DEBUG, true, true, true},
};

TEST(Logging, LevelFilter)
{
	child_process child([] {
		for (size_t i = 0; i < std::size(filter_cases); i++) {
			opt_debug = filter_cases[i].debug;
			opt_log_output = filter_cases[i].verbose;
			applog(filter_cases[i].level, "case %zu", i);
		}
	});
	ASSERT_TRUE(child.finish(10000));
	for (size_t i = 0; i < std::size(filter_cases); i++) {
		const std::string text = "case " + std::to_string(i) + "\n";
		size_t expected = filter_cases[i].shown ? 1 : 0;
		EXPECT_EQ(count_of(child.out, "case " + std::to_string(i) + blanks), expected) << i;
		EXPECT_EQ(count_of(child.err, text), expected) << i;
	}
}

TEST(Logging, ArgumentsOfADroppedLineAreNotEvaluated)
{
	// Stays in this process, since a forked child would increment its own copy of the counter. The
	// level has to be tested before the arguments are evaluated, which an ordinary function call
	// cannot do.
	int evaluated = 0;
	opt_debug = opt_log_output = false;
	applog(LOG_LEVEL_DEBUG, "%d", ++evaluated);
	applog(LOG_LEVEL_INFO, "%d", ++evaluated);
	EXPECT_EQ(evaluated, 0);
}

TEST(Logging, EachLineIsFlushedWhenWritten)
{
	// The child flushes its streams once the body returns, which would hide a missing flush in the
	// logger, so the body blocks until the parent has seen the line.
	child_process child([] {
		char go;
		applog(LOG_LEVEL_NOTICE, "first line");
		ssize_t got = read(STDIN_FILENO, &go, 1); // stay alive until the parent saw it
		(void)got;
	});
	EXPECT_TRUE(child.wait_for_output("first line" + blanks + "\n", 10000))
		<< "the line is still in a buffer";
	child.send("x");
	ASSERT_TRUE(child.finish(10000));
}

TEST(Quit, LogsAtErrorLevelAndEndsWithTheStatus)
{
	for (int status : {0, 1}) {
		child_process child([status] {
			// With quiet on, only error lines reach standard output, so finding the text there
			// proves its level.
			opt_quiet = true;
			quit_stub_hook = [](int s) { printf("in _quit %d\n", s); };
			quit(status, "leaving with %d", status);
		});
		ASSERT_TRUE(child.finish(10000));
		EXPECT_TRUE(child.exited_with(status));
		const std::string text = "leaving with " + std::to_string(status);
		EXPECT_EQ(count_of(child.out, text + blanks + "\n"), 1u) << child.out;
		EXPECT_EQ(count_of(child.err, text + "\n"), 1u);
		EXPECT_EQ(count_of(child.out, "in _quit " + std::to_string(status)), 1u);
	}
}

// Global because a hook is a plain function pointer and cannot capture. The child changes its own
// copy.
std::atomic<int> quit_entries;

TEST(Quit, ASecondFatalErrorOnAnotherThreadDoesNotRunTheExitPathAgain)
{
	child_process child([] {
		// The first thread's exit path stalls; a fatal error elsewhere
		// must end the process with status 1 without entering it.
		quit_stub_hook = [](int) {
			printf("in _quit\n");
			// The increment yields the old value, so the first thread to enter sees 0 and stalls;
			// a second entry would print the line again and break the count below.
			if (quit_entries++ == 0) {
				// The stalled hook never returns to the stub's own flush, so the line must be
				// pushed out here.
				fflush(stdout);
				for (;;)
					pause();
			}
		};
		std::thread first([] { quit(0, "first ending"); });
		// Until the first thread is inside the hook, this thread's quit could win the exit path
		// itself.
		while (quit_entries == 0)
			sched_yield();
		quit(1, "second ending");
	});
	ASSERT_TRUE(child.finish(10000)) << "the second fatal error hung";
	EXPECT_TRUE(child.exited_with(1));
	EXPECT_EQ(count_of(child.out, "in _quit"), 1u) << child.out;
	EXPECT_EQ(count_of(child.out, "second ending"), 1u) << child.out;
}

TEST(Quit, AFatalErrorInsideTheExitPathEndsWithStatusOne)
{
	child_process child([] {
		// The hook calls quit on the thread that is already ending. Both calls ask for status 0,
		// so status 1 can only come from the nested call being treated as a failure, and a single
		// "in _quit" shows that the hook was not entered again.
		quit_stub_hook = [](int) {
			printf("in _quit\n");
			quit(0, "fatal during clean-up");
		};
		quit(0, "orderly end");
	});
	ASSERT_TRUE(child.finish(10000)) << "a fatal error in _quit hung";
	EXPECT_TRUE(child.exited_with(1));
	EXPECT_EQ(count_of(child.out, "in _quit"), 1u) << child.out;
	EXPECT_EQ(count_of(child.out, "fatal during clean-up"), 1u);
}

TEST(Quit, ALostConsoleLockCannotStopTheExit)
{
	child_process child([] {
		// A thread that was stopped while it held the console lock.
		std::atomic<bool> holding{false};
		std::thread stuck([&] {
			pthread_mutex_lock(&console_lock);
			holding = true;
			for (;;)
				pause();
		});
		// The thread never ends, so it cannot be joined, and destroying a joinable std::thread
		// would terminate the process.
		stuck.detach();
		// Without this wait, quit could run before the lock is taken and the test would prove
		// nothing.
		while (!holding)
			sched_yield();
		// The lock is still held when the hook runs, so lines logged during the exit have to get
		// through as well.
		quit_stub_hook = [](int) { applog(LOG_LEVEL_WARNING, "summary line"); };
		quit(0, "ending anyway");
	});
	ASSERT_TRUE(child.finish(10000)) << "quit waited for the console lock";
	EXPECT_TRUE(child.exited_with(0));
	EXPECT_EQ(count_of(child.out, "ending anyway" + blanks + "\n"), 1u) << child.out;
	EXPECT_EQ(count_of(child.out, "summary line" + blanks + "\n"), 1u) << child.out;
}

TEST(Quit, AFailingConsoleLockEndsWithStatusOne)
{
	child_process child([] {
		pthread_mutexattr_t attr;
		pthread_mutexattr_init(&attr);
		pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
		pthread_mutex_init(&console_lock, &attr);
		// The logger's own attempt now returns an error instead of blocking forever, because this
		// thread is already the owner.
		pthread_mutex_lock(&console_lock); // the next lock of it fails
		applog(LOG_LEVEL_NOTICE, "never written");
	});
	ASSERT_TRUE(child.finish(10000)) << "the logger waited on its own lock";
	EXPECT_TRUE(child.exited_with(1));
	// Exactly one report: printing the failure must not run into the same lock and start over.
	EXPECT_EQ(count_of(child.out, "WTF MUTEX ERROR ON LOCK!"), 1u) << child.out;
	EXPECT_EQ(count_of(child.out, "never written" + blanks), 0u) << child.out;
}

} // namespace

namespace
{

void *log_until_cancelled(void *)
{
	// Asynchronous cancellation can strike at any instruction, even while the logger holds its
	// lock; the deferred default would act only at cancellation points.
	pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
	for (;;)
		applog(LOG_LEVEL_NOTICE, "busy line");
	return nullptr;
}

TEST(Logging, AThreadCancelledWhileLoggingLeavesTheConsoleFree)
{
#if defined(__SANITIZE_THREAD__)
	// ThreadSanitizer cannot unwind an asynchronous cancellation out of
	// its own instrumentation (a thread cancelled so while it only counts
	// in a loop ends the process with "terminate called"), so this case
	// cannot run under it.
	GTEST_SKIP() << "asynchronous cancellation is not supported by ThreadSanitizer";
#endif
	child_process child([] {
		for (int round = 0; round < 50; round++) {
			pthread_t thread;
			pthread_create(&thread, nullptr, log_until_cancelled, nullptr);
			struct timespec gap = {0, 2000000};
			nanosleep(&gap, nullptr); // let it write a few hundred lines
			pthread_cancel(thread);
			// Once joined, the thread can no longer release anything, so a lock it left held would
			// block the next line for good.
			pthread_join(thread, nullptr);
			applog(LOG_LEVEL_NOTICE, "after cancel %d", round);
		}
	});
	// The 50 pauses of 2 ms take about 100 ms; the rest is allowance for slow machines. The busy
	// lines keep coming, and finish drains the pipes throughout, so a full pipe does not stall the
	// child.
	ASSERT_TRUE(child.finish(60000)) << "logging hung after a thread was cancelled";
	EXPECT_TRUE(child.exited_with(0)) << child.err;
	EXPECT_NE(child.out.find("after cancel 49" + blanks + "\n"), std::string::npos);
}

} // namespace
