// The parser tests link only the support library, whose fatal path ends in
// the engine's _quit; this stand-in just ends the process.
#include <cstdlib>

#include "support/logging.h"

void _quit(int status) { exit(status); }
