// Lets a test wait until another thread of the process is blocked (asleep
// in the kernel), so that it can act while that thread waits on a lock,
// a condition or a semaphore.
#pragma once

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

inline pid_t current_tid()
{
	return (pid_t)syscall(SYS_gettid);
}

// The scheduler state letter of thread tid ('S' while it sleeps).
inline char thread_state(pid_t tid)
{
	std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
	std::string line;

	std::getline(stat, line);
	size_t paren = line.rfind(')');
	return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// Waits until the thread that published its id in tid has been asleep on
// two looks in a row, or until *done is set; false after timeout_ms.
inline bool wait_until_blocked(const std::atomic<pid_t> &tid,
			       const std::atomic<bool> *done = nullptr, int timeout_ms = 10000)
{
	struct timespec start, now;
	int asleep = 0;

	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		pid_t id = tid.load();
		if (done && done->load())
			return true;
		if (id && thread_state(id) == 'S') {
			if (++asleep == 2)
				return true;
		} else {
			asleep = 0;
		}
		clock_gettime(CLOCK_MONOTONIC, &now);
		if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >
		    timeout_ms)
			return false;
		struct timespec pause = {0, 200000};
		nanosleep(&pause, nullptr);
	}
}
