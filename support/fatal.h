// The one way out of the process for fatal errors, shared by quit and the
// support library's own fatal paths. Internal to support/.
#pragma once

// Logs text at error level (no filter) and ends the process through the
// registered exit hook. Only the first caller runs it; any later one (another
// thread, or a fatal error inside the hook itself) writes its text without
// waiting for a lock and ends the process at once with status 1.
[[noreturn]] void fatal_exit(int status, const char *text);

// True once some thread has entered the exit path. Log writes then take
// locks only when they are free, so no line can wait forever.
bool quit_in_progress(void);
