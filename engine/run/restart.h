// Restart by re-execution: the stop sequence and the clean-up, then the
// same program file runs again with the saved command line.
#pragma once

// Does not return: the process is replaced, or, when that fails, ends
// with "Failed to restart application" and status 1.
[[noreturn]] void app_restart(void);

// The descriptors that "--sharelog N" handed in among args (a null-ended
// argument list); they stay open across the re-execution. Answers how
// many it wrote into fds (at most max).
int sharelog_fds_in_args(char *const args[], int *fds, int max);
