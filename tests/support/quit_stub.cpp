// Stands in for the engine's end-of-run clean-up: the support library is
// tested without the engine, so its exit hook here only flushes and exits.
#include "tests/support/quit_stub.h"
#include "support/logging.h"

#include <stdio.h>
#include <unistd.h>

void (*quit_stub_hook)(int status);

static void stub_quit(int status)
{
	if (quit_stub_hook)
		quit_stub_hook(status);
	fflush(stdout);
	fflush(stderr);
	_exit(status);
}

// Registered before any test runs, as the engine registers its own.
static const bool stub_registered = (set_quit_hook(stub_quit), true);
