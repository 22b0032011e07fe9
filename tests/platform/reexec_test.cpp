// Re-execution: the same program file with the saved arguments, stdio
// flushed first, the signal state it found at start handed on, and only
// the descriptors the caller names kept open.
#include "platform/platform.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <stdlib.h>

namespace
{

const char probe_variable[] = "QX_REEXEC_PROBE";
const char probe_fd_variable[] = "QX_REEXEC_PROBE_FD";
const char kept_fd_variable[] = "QX_REEXEC_KEPT_FD";

bool sigpipe_ignored()
{
	struct sigaction now;
	sigaction(SIGPIPE, nullptr, &now);
	return now.sa_handler == SIG_IGN;
}

// In the re-executed image this runs before the test runner: it reports
// what the image got and ends.
const bool probe_ran = [] {
	if (!getenv(probe_variable))
		return false;
	unsetenv(probe_variable);
	// Looked at before this image opens descriptors of its own.
	const char *fd_text = getenv(probe_fd_variable);
	bool fd_open = fd_text && fcntl(atoi(fd_text), F_GETFD) >= 0;
	const char *kept_text = getenv(kept_fd_variable);
	bool kept_open = kept_text && fcntl(atoi(kept_text), F_GETFD) >= 0;
	std::ifstream cmdline("/proc/self/cmdline");
	std::string args, arg;
	while (std::getline(cmdline, arg, '\0'))
		args += (args.empty() ? "" : ",") + arg;
	sigset_t mask;
	pthread_sigmask(SIG_BLOCK, nullptr, &mask);
	printf("probe: args=%s int_blocked=%d pipe_ignored=%d old_fd_open=%d kept_fd_open=%d\n",
	       args.c_str(), sigismember(&mask, SIGINT), sigpipe_ignored() ? 1 : 0, fd_open ? 1 : 0,
	       kept_open ? 1 : 0);
	fflush(stdout);
	_exit(0);
}();

void never_called(int)
{
}

TEST(Reexec, RunsTheSameProgramWithTheSavedArguments)
{
	const bool pipe_ignored_before = sigpipe_ignored();
	child_process child([] {
		setenv(probe_variable, "1", 1);
		int fds[2], kept[2];
		if (pipe(fds) == 0) // a descriptor the old image holds, not close-on-exec
			setenv(probe_fd_variable, std::to_string(fds[0]).c_str(), 1);
		if (pipe(kept) == 0) // one the caller hands on, as a share log by number
			setenv(kept_fd_variable, std::to_string(kept[1]).c_str(), 1);
		plat_signals_start(never_called);
		printf("before exec; "); // still buffered: a pipe is not a terminal
		char *args[] = {const_cast<char *>("quoxel"), const_cast<char *>("--one"),
				const_cast<char *>("two words"), nullptr};
		int err = plat_reexec(args, &kept[1], 1);
		printf("re-execution failed: %d\n", err);
	});
	ASSERT_TRUE(child.finish(20000));
	EXPECT_TRUE(child.exited_with(0));
	EXPECT_EQ(child.out,
		  "before exec; probe: args=quoxel,--one,two words int_blocked=0 pipe_ignored=" +
			  std::to_string(pipe_ignored_before ? 1 : 0) +
			  " old_fd_open=0 kept_fd_open=1\n");
	EXPECT_FALSE(probe_ran);
}

} // namespace
