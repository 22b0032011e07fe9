// The bitfury driver record and its operations: one device for the whole
// chip chain, and the scan pass that feeds the chips work and hands their
// nonces and finished work back to the engine.
#pragma once

#include "drivers/bitfury/libbitfury.h"

#include <stddef.h>
#include <stdint.h>

struct device_drv;
struct qxpu_info;
struct thr_info;

extern struct device_drv bitfury_drv;
// State of the chip at each chain position; the first chip_count are used.
extern bitfury_chip_state chip_states[BITFURY_MAX_CHIPS];

void bitfury_detect();
bool bitfury_prepare(thr_info *thr);
int64_t bitfury_scanHash(thr_info *thr);
// After a work restart: no chip is sent an old block's job again.
void bitfury_flush_work(qxpu_info *dev);
void bitfury_statline_before(char *buf, size_t bufsiz, qxpu_info *dev);
void bitfury_shutdown(thr_info *thr);
