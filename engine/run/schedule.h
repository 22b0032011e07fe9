// The daily start/stop schedule: whether mining is allowed at a local
// time, and pausing and releasing the mining threads by that verdict. The
// watchdog applies it on every pass.
#pragma once

// Whether mining is allowed at the local time now; a start time without a
// stop time works once and is then cleared.
bool should_run(void);
// The same for a given local hour and minute.
bool should_run_at(int hour, int minute);

// One schedule step with the verdict of should_run: pauses the mining
// threads, releases them, or ends the program when a stop time without a
// start time is reached.
void apply_schedule(bool run);
// Whether the schedule holds the mining threads paused.
bool schedule_paused(void);
