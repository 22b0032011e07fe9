// Restart by re-execution: the same program file, the saved arguments,
// and nothing of the old process but its standard streams.
#include "platform/platform.h"
#include "platform/signal_state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Descriptors the old image holds (the API's listening socket, the stick,
// pool connections) must not reach the new one, which opens its own; they
// close only when the exec succeeds.
static void close_on_exec_from(int first)
{
	if (close_range((unsigned int)first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
		return;
	long max_fd = sysconf(_SC_OPEN_MAX);
	if (max_fd < 0 || max_fd > 65536)
		max_fd = 65536;
	for (int fd = first; fd < max_fd; fd++) {
		int flags = fcntl(fd, F_GETFD);
		if (flags >= 0)
			fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
	}
}

int plat_reexec(char *const argv[])
{
	sigset_t mask_now;
	int err;

	// Lines still in a stdio buffer would be lost with the old image.
	fflush(nullptr);
	signals_put_back(&mask_now);
	close_on_exec_from(STDERR_FILENO + 1);
	// /proc/self/exe names this very program file, however it was started
	// (argv[0] may be a bare name found on PATH).
	execv("/proc/self/exe", argv);
	err = errno;
	signals_take_again(&mask_now);
	return err;
}
