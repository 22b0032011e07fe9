// The watchdog control thread (slot 4).
#pragma once

// Thread body; the argument is ignored. Runs until the stop sequence
// cancels it.
void *watchdog_thread(void *userdata);
