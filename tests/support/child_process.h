// Runs a piece of test code in a forked child whose standard input, output
// and error are pipes, and collects what it writes, with every wait bounded.
// Header-only so that the platform tests can share it.
#pragma once

#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

class child_process
{
public:
	// Forks and runs body in the child, which ends with status 0 when body
	// returns. Standard error is a pipe too, so it is never a terminal.
	explicit child_process(const std::function<void()> &body)
	{
		int in[2], out[2], err[2];

		if (pipe(in) || pipe(out) || pipe(err))
			return;
		fflush(nullptr);
		pid = fork();
		if (pid == 0) {
			dup2(in[0], STDIN_FILENO);
			dup2(out[1], STDOUT_FILENO);
			dup2(err[1], STDERR_FILENO);
			for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
				close(fd);
			body();
			fflush(nullptr);
			_exit(0);
		}
		close(in[0]);
		close(out[1]);
		close(err[1]);
		to_child = in[1];
		from_out = out[0];
		from_err = err[0];
	}

	~child_process()
	{
		if (pid > 0 && !reaped) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		for (int fd : {to_child, from_out, from_err})
			if (fd >= 0)
				close(fd);
	}

	child_process(const child_process &) = delete;
	child_process &operator=(const child_process &) = delete;

	bool started() const
	{
		return pid > 0;
	}

	// Waits until the child's standard output holds text.
	bool wait_for_output(const std::string &text, int timeout_ms)
	{
		long long deadline = now_ms() + timeout_ms;

		while (out.find(text) == std::string::npos) {
			if (!read_some(deadline))
				return false;
		}
		return true;
	}

	void send(const std::string &text)
	{
		ssize_t ignored = write(to_child, text.data(), text.size());
		(void)ignored;
	}

	// Reads all output up to the child's end and reaps it. False when it
	// did not end in time; it is killed then.
	bool finish(int timeout_ms)
	{
		long long deadline = now_ms() + timeout_ms;

		close(to_child);
		to_child = -1;
		while (from_out >= 0 || from_err >= 0) {
			if (!read_some(deadline))
				return false;
		}
		// Both pipes are closed; wait for the exit itself.
		int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
		while (!(reaped = waitpid(pid, &status, WNOHANG) == pid)) {
			long long left = deadline - now_ms();

			if (left <= 0)
				break;
			wait_for_exit_event(pidfd, left);
		}
		if (pidfd >= 0)
			close(pidfd);
		return reaped;
	}

	bool exited_with(int code) const
	{
		return reaped && WIFEXITED(status) && WEXITSTATUS(status) == code;
	}

	bool killed_by(int sig) const
	{
		return reaped && WIFSIGNALED(status) && WTERMSIG(status) == sig;
	}

	pid_t pid = -1;
	int status = 0;
	std::string out; // standard output so far
	std::string err; // standard error so far

private:
	static long long now_ms()
	{
		struct timespec ts;

		clock_gettime(CLOCK_MONOTONIC, &ts);
		return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
	}

	// Until the child ends (its pidfd turns readable) or left_ms pass; a
	// kernel without pidfds gets a millisecond's pause between looks.
	static void wait_for_exit_event(int pidfd, long long left_ms)
	{
		if (pidfd >= 0) {
			struct pollfd pfd = {pidfd, POLLIN, 0};

			poll(&pfd, 1, (int)left_ms);
			return;
		}
		struct timespec pause = {0, 1000000};
		nanosleep(&pause, nullptr);
	}

	// One poll over both output pipes; false once the deadline passed.
	bool read_some(long long deadline)
	{
		struct pollfd fds[2] = {{from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
		long long left = deadline - now_ms();

		if (left <= 0)
			return false;
		if (poll(fds, 2, (int)left) <= 0)
			return now_ms() < deadline;
		drain(fds[0], from_out, out);
		drain(fds[1], from_err, err);
		return true;
	}

	static void drain(const struct pollfd &pfd, int &fd, std::string &into)
	{
		char buf[4096];

		if (fd < 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR)))
			return;
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n > 0) {
			into.append(buf, (size_t)n);
			return;
		}
		close(fd);
		fd = -1;
	}

	int to_child = -1;
	int from_out = -1;
	int from_err = -1;
	bool reaped = false;
};
