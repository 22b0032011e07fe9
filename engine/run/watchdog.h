// The watchdog control thread (slot 4): every 2 seconds it purges stale
// staged work, refreshes the hash meter, pauses and releases mining by the
// daily schedule, and judges each device's health. It starts the Rotate
// strategy's first period (engine/pools/rotation.h).
#pragma once

#include <sys/time.h>

struct qxpu_info;

// Thread body; the argument is ignored. Runs until the stop sequence
// cancels it.
void *watchdog_thread(void *userdata);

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

// Judges one device at the time now: declares it SICK, DEAD or WELL again
// and restarts it through its driver.
void check_device_health(struct qxpu_info *dev, const struct timeval *now);
