// What the signal set-up changed, so that re-execution can hand the next
// run of the program the process state it found. Internal to platform/.
#pragma once

#include <signal.h>

// Puts back the signal mask (of the calling thread) and the SIGPIPE
// disposition from before plat_signals_start; keeps the current mask in
// *mask_now. Does nothing but fill *mask_now when the set-up never ran.
void signals_put_back(sigset_t *mask_now);

// Undoes signals_put_back after a failed re-execution.
void signals_take_again(const sigset_t *mask_now);
