// Restart by re-execution: the same program file, the saved arguments.
#include "platform/platform.h"
#include "platform/signal_state.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

int plat_reexec(char *const argv[])
{
	sigset_t mask_now;
	int err;

	// Lines still in a stdio buffer would be lost with the old image.
	fflush(nullptr);
	signals_put_back(&mask_now);
	// /proc/self/exe names this very program file, however it was started
	// (argv[0] may be a bare name found on PATH).
	execv("/proc/self/exe", argv);
	err = errno;
	signals_take_again(&mask_now);
	return err;
}
