// The bitfury driver's operations as the engine calls them: detection and
// registration of the chain, thread preparation, the scan pass, the status
// hook and the thread's end.
#include "drivers/bitfury/driver-bitfury.h"

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/mining/mining.h"
#include "engine/mining/nonce.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"

#include <initializer_list>
#include <stdlib.h>

// Empty slots take the engine's defaults when the device is enabled.
struct device_drv bitfury_drv = {
	.drv_id = DRIVER_BITFURY,
	.driver_name = "bitfury",
	.name = "BITFURY",
	.detect = bitfury_detect,
	.reinit_device = nullptr,
	.get_statline_before = bitfury_statline_before,
	.get_statline = nullptr,
	.get_extra_fields = nullptr,
	.get_stats = nullptr,
	.thread_prepare = bitfury_prepare,
	.can_limit_work = nullptr,
	.thread_init = nullptr,
	.prepare_work = nullptr,
	.hash_work = hash_queued_work,
	.sole_scan = nullptr,
	.queued_scan = bitfury_scanHash,
	.queue_full = nullptr,
	.flush_work = nullptr,
	.hw_error = nullptr,
	.thread_shutdown = bitfury_shutdown,
	.thread_enable = nullptr,
	.is_copy = false,
	.queued_max_diff = 0,
	.sole_max_diff = 0,
};

bitfury_chip_state chip_states[BITFURY_MAX_CHIPS];

// Each verified nonce stands for this many hashes.
constexpr int64_t HASHES_PER_NONCE = 0xFFFFFFFF;

void bitfury_detect()
{
	applog(LOG_LEVEL_INFO, "INFO: bitfury_detect");
	int chips = libbitfury_detectChips();
	if (chips == 0) {
		applog(LOG_LEVEL_WARNING, "No Bitfury chips detected!");
		return;
	}
	applog(LOG_LEVEL_WARNING, "BITFURY: %d chips detected!", chips);
	// Registered devices belong to the engine and live for the whole run.
	qxpu_info *dev = (qxpu_info *)calloc(1, sizeof *dev);
	if (!dev)
		quit(1, "Failed to calloc bitfury device");
	dev->drv = &bitfury_drv;
	dev->threads = 1;
	dev->chip_count = chips;
	add_qxpu(dev);
}

bool bitfury_prepare(thr_info *thr)
{
	struct timeval now;
	qxtime(&now);
	get_datestamp(thr->qxpu->init_datestamp, sizeof thr->qxpu->init_datestamp, &now);
	applog(LOG_LEVEL_INFO, "INFO bitfury_prepare");
	return true;
}

// Gives every chip without a job the next queued work; false when the
// device has none ready, and then no exchange takes place.
static bool give_chips_work(qxpu_info *dev, int chips)
{
	for (int i = 0; i < chips; i++) {
		bitfury_chip_state *chip = &chip_states[i];
		if (chip->work)
			continue;
		chip->work = get_queued(dev);
		if (!chip->work)
			return false;
		work_to_payload(&chip->payload, chip->work);
	}
	return true;
}

// A chip moved on to its queued job: the nonces of the job before it go to
// the engine (last found first) and that job's work is given back.
static int64_t finish_previous_job(thr_info *thr, qxpu_info *dev, bitfury_chip_state *chip)
{
	if (chip->prev_work) {
		for (int j = chip->nonce_count - 1; j >= 0; j--)
			submit_nonce(thr, chip->prev_work, __builtin_bswap32(chip->nonces[j]));
		work_completed(dev, chip->prev_work);
	}
	chip->prev_work = chip->work;
	chip->work = nullptr;
	return chip->nonce_count * HASHES_PER_NONCE;
}

int64_t bitfury_scanHash(thr_info *thr)
{
	qxpu_info *dev = thr->qxpu;
	int chips = dev->chip_count < BITFURY_MAX_CHIPS ? dev->chip_count : BITFURY_MAX_CHIPS;
	if (chips <= 0) {
		libbitfury_sendHashData(chip_states, chips);
		return 0;
	}
	if (!give_chips_work(dev, chips))
		return 0;
	// A pass in which every transfer failed (the stick is gone or stalls)
	// is no sign of life, so the watchdog can see the device go silent.
	if (libbitfury_sendHashData(chip_states, chips) == 0)
		thread_unanswered(thr);

	int64_t hashes = 0;
	for (int i = 0; i < chips; i++) {
		if (chip_states[i].job_changed)
			hashes += finish_previous_job(thr, dev, &chip_states[i]);
	}
	return hashes;
}

void bitfury_statline_before(char *buf, size_t bufsiz, qxpu_info *dev)
{
	(void)buf;
	(void)bufsiz;
	(void)dev;
	applog(LOG_LEVEL_INFO, "INFO bitfury_statline_before");
}

void bitfury_shutdown(thr_info *thr)
{
	applog(LOG_LEVEL_INFO, "INFO bitfury_shutdown");
	// The engine frees what it handed out only when it is given back.
	qxpu_info *dev = thr->qxpu;
	int chips = dev->chip_count < BITFURY_MAX_CHIPS ? dev->chip_count : BITFURY_MAX_CHIPS;
	for (int i = 0; i < chips; i++) {
		bitfury_chip_state *chip = &chip_states[i];
		for (struct work **held : {&chip->work, &chip->prev_work}) {
			if (*held)
				work_completed(dev, *held);
			*held = nullptr;
		}
	}
}
