// The ways the process ends: the stop sequence, the clean-up with the
// end-of-run summary, and the claim that lets only one path end it.
#pragma once

// End time, the summary (when some pool ever answered and output is not
// fully quiet) and the HTTP library's clean-up. Runs once; a second call
// does nothing.
void clean_up(void);

// The exit hook that quit runs (registered by start-up): clean-up, then
// the end of the process with status.
[[noreturn]] void _quit(int status);

// Stops the threads (when some pool ever answered), then quits with
// status 0 and "Shutdown signal received.". Runs once: any later caller,
// on any thread, waits here while the first ends the process.
[[noreturn]] void kill_work(void);

// The stop sequence: cancels the control threads, flags every device to
// shut down, gives the mining threads a second, then cancels them too.
void __kill_work(void);

// Claims the end of the process for the calling thread. When another
// thread already claimed it, the caller waits for good (the process ends
// under it). Used by kill_work and app_restart.
void claim_process_end(void);
