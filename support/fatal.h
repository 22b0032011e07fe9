// The one way out of the process for fatal errors, shared by quit and the
// support library's own fatal paths. Internal to support/.
#pragma once

// Logs text at error level (no filter) and ends the process through
// _quit(status). Only the first caller runs _quit; any later one (another
// thread, or a fatal error inside _quit itself) writes its text without
// waiting for a lock and ends the process at once with status 1.
[[noreturn]] void fatal_exit(int status, const char *text);

// True once some thread has entered the exit path. Log writes then take
// locks only when they are free, so no line can wait forever.
bool quit_in_progress(void);
