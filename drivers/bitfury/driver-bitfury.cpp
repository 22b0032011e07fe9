// The bitfury driver's operations as the engine calls them: detection and
// registration of the chain, thread preparation, the scan pass, the flush
// after a work restart, the status hook and the thread's end.
#include "drivers/bitfury/driver-bitfury.h"

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/mining/mining.h"
#include "engine/mining/nonce.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"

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
	.flush_work = bitfury_flush_work,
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

// What an exchange found goes to the engine: the verified nonces (last
// found first) with the works of their jobs, each once, a hardware error for each
// result that fits no job the chip may have run, and the works the chip is
// done with. A chip that may be running the job it was sent gets new work.
static int64_t hand_in(thr_info *thr, qxpu_info *dev, int position)
{
	bitfury_chip_state *chip = &chip_states[position];
	for (int j = chip->find_count - 1; j >= 0; j--)
		submit_nonce(thr, chip->finds[j].work, chip->finds[j].nonce);
	// A repeat would only be rejected by the pool: it is no share, and
	// no fault of the chip either.
	for (int j = 0; j < chip->repeat_count; j++)
		applog(LOG_LEVEL_DEBUG,
		       "%s%d: chip #%d: nonce %08x of a job run again sent before - dropped",
		       dev->drv->name, dev->device_id, position + 1, chip->repeats[j].nonce);
	for (int j = 0; j < chip->bad_results; j++) {
		applog(LOG_LEVEL_INFO, "%s%d: chip #%d: result fits no job - HW error",
		       dev->drv->name, dev->device_id, position + 1);
		inc_hw_errors(thr);
	}
	for (int j = 0; j < chip->finished_count; j++)
		work_completed(dev, chip->finished[j]);
	if (chip->job_changed)
		chip->work = nullptr;
	return chip->find_count * HASHES_PER_NONCE;
}

static int chain_length(const qxpu_info *dev)
{
	return dev->chip_count < BITFURY_MAX_CHIPS ? dev->chip_count : BITFURY_MAX_CHIPS;
}

// A new block ends the pass under way: the chips not visited yet would only
// be sent their old block's jobs again, and the next pass sends every chip
// the new block's at once. So does the device's shutdown, which gives the
// mining thread a second to end by itself.
static bool pass_cut_short(void *arg)
{
	thr_info *thr = static_cast<thr_info *>(arg);
	return load_shared(thr->work_restart) ||
	       __atomic_load_n(&thr->qxpu->shutdown, __ATOMIC_ACQUIRE);
}

// A pass lasts at least this long. A chip needs no pause between two
// visits: its reply is latched as its job goes out, and its job lasts
// seconds. But a short chain visited as fast as the bridge answers only
// keeps the bus and the mining thread busy for nothing, so the pass of a
// short chain is padded to this; one of some sixteen chips or more takes
// longer by itself and is not paused at all.
constexpr double PASS_MIN_SECS = 0.1;
// The pause is slept in steps this long, so a work restart or a shutdown
// ends it soon; relative sleeps, as the time of day may jump.
constexpr unsigned PAUSE_STEP_MS = 5;

static void pad_pass(thr_info *thr, double began)
{
	while (!pass_cut_short(thr)) {
		double left = PASS_MIN_SECS - (bitfury_seconds() - began);
		if (left <= 0)
			return;
		unsigned ms = (unsigned)(left * 1000) + 1;
		nmsleep(ms < PAUSE_STEP_MS ? ms : PAUSE_STEP_MS);
	}
}

int64_t bitfury_scanHash(thr_info *thr)
{
	qxpu_info *dev = thr->qxpu;
	int chips = chain_length(dev);
	if (chips <= 0 || !give_chips_work(dev, chips))
		return 0;
	double began = bitfury_seconds();
	// A pass in which every transfer failed (the stick is gone or stalls)
	// is no sign of life, so the watchdog can see the device go silent.
	if (libbitfury_sendHashData(chip_states, chips, pass_cut_short, thr) == 0)
		thread_unanswered(thr);

	int64_t hashes = 0;
	for (int i = 0; i < chips; i++)
		hashes += hand_in(thr, dev, i);
	pad_pass(thr, began);
	return hashes;
}

void bitfury_flush_work(qxpu_info *dev)
{
	// Every chip gets the new block's work at its next exchange. A job
	// already sent stays with the chip's state, as the chip may have
	// started it; a work not sent yet goes back at once.
	int chips = chain_length(dev);
	for (int i = 0; i < chips; i++) {
		bitfury_chip_state *chip = &chip_states[i];
		if (chip->work && !chip_work_sent(chip))
			work_completed(dev, chip->work);
		chip->work = nullptr;
	}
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
	int chips = chain_length(dev);
	for (int i = 0; i < chips; i++) {
		bitfury_chip_state *chip = &chip_states[i];
		if (chip->work && !chip_work_sent(chip))
			work_completed(dev, chip->work);
		for (int j = 0; j < chip->job_count; j++) {
			if (chip->jobs[j].work)
				work_completed(dev, chip->jobs[j].work);
		}
		*chip = bitfury_chip_state();
	}
}
