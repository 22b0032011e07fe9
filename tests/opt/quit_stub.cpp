// The parser tests link only the support library, whose fatal path ends in
// the engine's exit hook; this stand-in just ends the process.
#include <cstdlib>

#include "support/logging.h"

static void stub_quit(int status)
{
	exit(status);
}

// Registered before any test runs, as the engine registers its own.
static const bool stub_registered = (set_quit_hook(stub_quit), true);
