// Restart by re-execution: the same program file, the saved arguments,
// and nothing of the old process but its standard streams and the
// descriptors the caller names.
#include "platform/platform.h"
#include "platform/signal_state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// Descriptors the old image holds (the API's listening socket, the stick,
// pool connections) must not reach the new one, which opens its own; they
// close only when the exec succeeds.
static void set_cloexec_range(unsigned int first, unsigned int last)
{
	if (first > last || close_range(first, last, CLOSE_RANGE_CLOEXEC) == 0)
		return;
	long max_fd = sysconf(_SC_OPEN_MAX);
	if (max_fd < 0 || max_fd > 65536)
		max_fd = 65536;
	for (long fd = first; fd <= (long)last && fd < max_fd; fd++) {
		int flags = fcntl((int)fd, F_GETFD);
		if (flags >= 0)
			fcntl((int)fd, F_SETFD, flags | FD_CLOEXEC);
	}
}

void plat_set_cloexec_except(const int *keep, int keep_count)
{
	std::vector<int> spared(keep, keep + (keep_count > 0 ? keep_count : 0));
	std::sort(spared.begin(), spared.end());
	unsigned int first = STDERR_FILENO + 1;
	for (int fd : spared) {
		if (fd < (int)first)
			continue;
		set_cloexec_range(first, (unsigned int)fd - 1);
		first = (unsigned int)fd + 1;
	}
	set_cloexec_range(first, ~0U);
}

int plat_reexec(char *const argv[], const int *keep_fds, int keep_count)
{
	sigset_t mask_now;
	int err;

	// Lines still in a stdio buffer would be lost with the old image.
	fflush(nullptr);
	signals_put_back(&mask_now);
	plat_set_cloexec_except(keep_fds, keep_count);
	// /proc/self/exe names this very program file, however it was started
	// (argv[0] may be a bare name found on PATH).
	execv("/proc/self/exe", argv);
	err = errno;
	signals_take_again(&mask_now);
	return err;
}
