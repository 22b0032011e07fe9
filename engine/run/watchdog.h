// The watchdog control thread (slot 4): every 2 seconds it purges stale
// staged work, refreshes the hash meter, applies the daily schedule
// (engine/run/schedule.h), and judges each device's health. It starts the
// Rotate strategy's first period (engine/pools/rotation.h).
#pragma once

#include <sys/time.h>

struct qxpu_info;

// Thread body; the argument is ignored. Runs until the stop sequence
// cancels it.
void *watchdog_thread(void *userdata);

// Judges one device at the time now: declares it SICK, DEAD or WELL again
// and restarts it through its driver.
void check_device_health(struct qxpu_info *dev, const struct timeval *now);
