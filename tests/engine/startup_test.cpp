// The ways the process ends: the stop sequence that runs once, the restart
// by re-execution of the program itself, and what it keeps open.
#include "engine/run/restart.h"
#include "platform/platform.h"
#include "engine/run/shutdown.h"
#include "engine/run/startup.h"

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "support/logging.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct child_result {
	bool timed_out = false;
	int status = -1; // exit status, or -signal
	std::string output;
};

int count_of(const std::string &text, const std::string &needle)
{
	int count = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		count++;
	return count;
}

// Runs body in a forked child whose standard output (the console lines)
// comes back through a pipe; standard error goes nowhere, so each log line
// is seen once. The child is killed if it has not ended within timeout_ms.
child_result run_child(const std::function<void()> &body, int timeout_ms)
{
	child_result result;
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return result;
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int null_fd = open("/dev/null", O_WRONLY);
		dup2(out[1], STDOUT_FILENO);
		dup2(null_fd, STDERR_FILENO);
		body();
		fflush(stdout);
		_exit(99);
	}
	close(out[1]);

	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				    deadline - std::chrono::steady_clock::now())
				    .count();
		struct pollfd wait_fd = {out[0], POLLIN, 0};
		if (left <= 0 || poll(&wait_fd, 1, (int)left) <= 0) {
			result.timed_out = true;
			kill(pid, SIGKILL);
			break;
		}
		char buf[4096];
		ssize_t got = read(out[0], buf, sizeof(buf));
		if (got <= 0)
			break;
		result.output.append(buf, (size_t)got);
	}
	close(out[0]);

	int wstatus = 0;
	waitpid(pid, &wstatus, 0);
	result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
	return result;
}

// Engine state of a run whose pool once answered, without threads.
void connected_run_state(void)
{
	set_quit_hook(_quit); // as start-up registers it
	opt_log_output = true;
	opt_realquiet = false;
	successful_connect = true;
	control_thr = nullptr;
	mining_thr = nullptr;
	mining_threads = 0;
	snprintf(packagename, sizeof(packagename), "quoxel 3.3.1");
}

TEST(KillWork, RunsOnceWhateverTheCallers)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			std::vector<std::thread> callers;
			for (int i = 0; i < 4; i++)
				callers.emplace_back([] { kill_work(); });
			kill_work();
		},
		10000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(count_of(run.output, "Received kill message"), 1) << run.output;
	EXPECT_EQ(count_of(run.output, "Shutdown signal received."), 1) << run.output;
	EXPECT_EQ(count_of(run.output, "Summary of runtime statistics:"), 1) << run.output;
}

// A thread that the stop sequence itself cancels (here the watchdog's
// record) may be the one that asked for the stop; it must still end the
// process rather than die half-way and leave it running.
TEST(KillWork, CallerInACancelledSlotStillEndsTheProcess)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			static struct thr_info slots[TOTAL_CONTROL_THREADS];
			control_thr = slots;
			watchdog_thr_id = 4;
			auto body = [](void *) -> void * {
				pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
				kill_work();
			};
			if (thr_info_create(&control_thr[watchdog_thr_id], nullptr, body, nullptr))
				_exit(98);
			for (;;)
				pause();
		},
		10000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(count_of(run.output, "Shutdown signal received."), 1) << run.output;
	EXPECT_EQ(count_of(run.output, "Summary of runtime statistics:"), 1) << run.output;
}

// The mining loops end on their device's shutdown flag; without it they
// would only be cancelled, and the driver's thread shutdown never runs.
TEST(KillWork, StopSequenceTellsEveryDeviceToStop)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			static struct qxpu_info devs[2];
			static struct thr_info records[3];
			static struct thr_info *table[3] = {&records[0], &records[1], &records[2]};
			records[0].qxpu = &devs[0];
			records[1].qxpu = &devs[1];
			records[2].qxpu = &devs[1];
			mining_thr = table;
			mining_threads = 3;
			__kill_work();
			printf("flags: %d %d\n", (int)devs[0].shutdown, (int)devs[1].shutdown);
			fflush(stdout);
			_exit(0);
		},
		10000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(count_of(run.output, "flags: 1 1\n"), 1) << run.output;
}

TEST(KillWork, WithoutConnectionOnlyQuits)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			successful_connect = false;
			kill_work();
		},
		10000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(count_of(run.output, "Received kill message"), 0) << run.output;
	EXPECT_EQ(count_of(run.output, "Shutdown signal received."), 1) << run.output;
	EXPECT_EQ(count_of(run.output, "Summary of runtime statistics:"), 0) << run.output;
}

TEST(KillWork, RealQuietHasNoSummary)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			opt_realquiet = true;
			kill_work();
		},
		10000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(count_of(run.output, "Summary of runtime statistics:"), 0) << run.output;
}

// Runs only inside the re-executed test program of the restart test below,
// and reports what that run found open.
TEST(RestartProbe, DescriptorsAfterRestart)
{
	const char *probe_text = getenv("QX_RESTART_PROBE");
	if (!probe_text)
		GTEST_SKIP() << "runs only inside the restart test";
	int leaked = -1, kept = -1;
	ASSERT_EQ(sscanf(probe_text, "%d,%d", &leaked, &kept), 2);
	printf("probe: leaked %s, kept %s\n", fcntl(leaked, F_GETFD) == -1 ? "closed" : "open",
	       fcntl(kept, F_GETFD) == -1 ? "closed" : "open");
}

char **make_args(const std::vector<std::string> &args)
{
	char **list = (char **)calloc(args.size() + 1, sizeof(char *));
	for (size_t i = 0; i < args.size(); i++)
		list[i] = strdup(args[i].c_str());
	return list;
}

TEST(AppRestart, RunsThisProgramAgainWithSavedArguments)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			successful_connect = false;
			int leaked[2], kept[2];
			if (pipe(leaked) || pipe(kept))
				_exit(98);
			std::string probe_text =
				std::to_string(leaked[0]) + "," + std::to_string(kept[0]);
			setenv("QX_RESTART_PROBE", probe_text.c_str(), 1);
			// The first argument names no program: the restart must run this
			// very program file, not whatever that says.
			initial_args =
				make_args({"no-such-program", "--gtest_filter=RestartProbe.*",
					   "--sharelog", std::to_string(kept[0])});
			// Still in the stdio buffer (a pipe is fully buffered); the
			// restart must not lose it.
			printf("written before the restart\n");
			app_restart();
		},
		30000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 0) << run.output;
	EXPECT_NE(run.output.find("written before the restart"), std::string::npos) << run.output;
	EXPECT_NE(run.output.find("Attempting to restart quoxel 3.3.1"), std::string::npos)
		<< run.output;
	EXPECT_NE(run.output.find("probe: leaked closed, kept open"), std::string::npos)
		<< run.output;
}

TEST(AppRestart, FailedReexecutionEndsWithStatusOne)
{
	child_result run = run_child(
		[] {
			connected_run_state();
			successful_connect = false;
			// Longer than one argument may be, so the re-execution fails.
			initial_args = make_args({"quoxel", std::string(300000, 'x')});
			app_restart();
		},
		10000);

	ASSERT_FALSE(run.timed_out) << run.output;
	EXPECT_EQ(run.status, 1) << run.output;
	EXPECT_EQ(count_of(run.output, "Failed to restart application"), 1) << run.output;
}

TEST(AppRestart, SharelogDescriptorsInArguments)
{
	struct {
		std::vector<std::string> args;
		std::vector<int> fds;
	} cases[] = {
		{{"quoxel", "--sharelog", "5"}, {5}},
		{{"quoxel", "--sharelog=7", "--benchmark"}, {7}},
		{{"quoxel", "--sharelog", "shares.log"}, {}},
		{{"quoxel", "--sharelog", "-"}, {}},
		{{"quoxel", "--sharelog", ""}, {}},
		{{"quoxel", "--sharelog"}, {}},
		{{"quoxel", "--sharelogs", "5", "-o", "9"}, {}},
		{{"quoxel", "--sharelog", "3", "--sharelog", "12"}, {3, 12}},
	};
	for (const auto &c : cases) {
		char **args = make_args(c.args);
		int fds[4];
		int count = sharelog_fds_in_args(args, fds, 4);
		EXPECT_EQ(std::vector<int>(fds, fds + count), c.fds) << c.args.back();
		for (char **arg = args; *arg; arg++)
			free(*arg);
		free(args);
	}
}

TEST(AppRestart, MarksDescriptorsCloseOnExec)
{
	int first[2], second[2];
	ASSERT_EQ(pipe(first), 0);
	ASSERT_EQ(pipe(second), 0);
	plat_set_cloexec_except(&second[1], 1);
	EXPECT_TRUE(fcntl(first[0], F_GETFD) & FD_CLOEXEC);
	EXPECT_TRUE(fcntl(first[1], F_GETFD) & FD_CLOEXEC);
	EXPECT_TRUE(fcntl(second[0], F_GETFD) & FD_CLOEXEC);
	EXPECT_FALSE(fcntl(second[1], F_GETFD) & FD_CLOEXEC);
	EXPECT_FALSE(fcntl(STDOUT_FILENO, F_GETFD) & FD_CLOEXEC);
	for (int fd : {first[0], first[1], second[0], second[1]})
		close(fd);
}

} // namespace
