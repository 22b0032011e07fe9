// One exchange pass over the chain: every chip is sent the job of its work
// and read back. A chip moves on to its queued job by itself whenever it
// finishes one, and a reply only shows the state it was in while its job
// went out, so the chip's state keeps every job it may be running or hold
// queued. Each result slot that changed since the last reply heard is
// checked against all of them, and a job leaves the state once the chip
// has surely moved past it: its results are in by then.
#include "drivers/bitfury/chip_stream.h"
#include "drivers/bitfury/libbitfury.h"
#include "drivers/bitfury/spidevc.h"

#include <string.h>

bool chip_work_sent(const bitfury_chip_state *chip)
{
	return chip->job_count > 0 && chip->work &&
	       chip->jobs[chip->job_count - 1].work == chip->work;
}

static void finish_job(bitfury_chip_state *chip, const chip_job &job)
{
	if (job.work)
		chip->finished[chip->finished_count++] = job.work;
}

// Removes jobs[first, last) from the state; the chip is done with them.
static void drop_jobs(bitfury_chip_state *chip, int first, int last)
{
	if (first >= last)
		return;
	for (int i = first; i < last; i++)
		finish_job(chip, chip->jobs[i]);
	int gone = last - first;
	memmove(&chip->jobs[first], &chip->jobs[last],
		(chip->job_count - last) * sizeof chip->jobs[0]);
	chip->job_count -= gone;
	auto shift = [&](int &index) {
		if (index >= last)
			index -= gone;
		else if (index > first)
			index = first;
	};
	shift(chip->running);
	shift(chip->queued);
}

// The job of the chip's work, sent now for the first time, joins the jobs
// the chip may hold.
static void add_sent_job(bitfury_chip_state *chip, double written_at)
{
	// Only a run of failed transfers across new works fills the state; the
	// oldest job then gives up what it may still report.
	if (chip->job_count == CHIP_JOBS_KEPT)
		drop_jobs(chip, 0, 1);
	chip->jobs[chip->job_count++] = {chip->payload, chip->work, written_at};
}

// The chip's state before its first exchange: it runs the detection job and
// holds it queued.
static void begin_with_detection_job(bitfury_chip_state *chip)
{
	chip->jobs[0] = {atrvec, nullptr, 0};
	chip->job_count = 1;
	chip->running = 1;
	chip->queued = 0;
}

// The changed result slots, checked against every job the chip may have
// run since the last reply. True when any passed: the chip has switched.
static bool check_results(bitfury_chip_state *chip)
{
	bool passed = false;
	for (int slot = 0; slot < CHIP_RESULT_SLOTS; slot++) {
		if (chip->reply[slot] == chip->last_reply[slot])
			continue;
		bool fits = false;
		for (int j = 0; j < chip->job_count && !fits; j++) {
			uint32_t nonce;
			if (!find_slot_nonce(&chip->jobs[j].payload, chip->reply[slot], rehash_job,
					     &nonce))
				continue;
			fits = true;
			// The detection job's results belong to no work.
			if (chip->jobs[j].work)
				chip->finds[chip->find_count++] = {chip->jobs[j].work, nonce};
		}
		if (fits)
			passed = true;
		else
			chip->bad_results++;
	}
	return passed;
}

// What a heard reply tells: whether the chip has moved on to one of the
// jobs it held queued, which jobs it is done with, and that from now on it
// holds the job just sent.
static void settle(bitfury_chip_state *chip, bool sent_before, double start, double end)
{
	if (!chip->heard) {
		// Nothing to compare with: the slots hold what earlier runs left,
		// and any job sent may be running by now.
		chip->heard = true;
		chip->running = chip->job_count;
	} else {
		bool results = check_results(chip);
		bool toggled =
			chip->reply[CHIP_REPLY_WORDS - 1] != chip->last_reply[CHIP_REPLY_WORDS - 1];
		bool shown = toggled || results;
		if (shown)
			chip_timing_switch_seen(&chip->timing, end);
		if (shown || chip_timing_must_have_switched(
				     &chip->timing, chip->jobs[chip->queued].written_at, start)) {
			// It runs one of the jobs it held queued; those before are
			// finished and their results are in this reply.
			drop_jobs(chip, 0, chip->queued);
			chip->running = chip->job_count;
		}
	}
	// The job sent now replaces any other the chip held queued; one that
	// it had not started never will.
	int keep = sent_before ? chip->job_count - 1 : chip->job_count;
	int first = chip->running > chip->queued ? chip->running : chip->queued;
	drop_jobs(chip, first, keep);
	if (!sent_before)
		add_sent_job(chip, end);
	else if (chip->jobs[chip->job_count - 1].written_at == 0)
		chip->jobs[chip->job_count - 1].written_at = end;
	chip->queued = chip->job_count - 1;
	chip->job_changed = chip->queued < chip->running;
	memcpy(chip->last_reply, chip->reply, sizeof chip->reply);
	chip->timing.last_start = start;
}

static bool is_job_word(uint32_t word)
{
	return word == 0 || word == 0xFFFFFFFF;
}

// False when the chip was not heard: the transfer failed or what came back
// is no chip's answer.
static void clear_findings(bitfury_chip_state *chip);

static bool exchange_with_chip(bitfury_chip_state *chip, int position)
{
	clear_findings(chip);
	if (chip->job_count == 0)
		begin_with_detection_job(chip);
	bool sent_before = chip_work_sent(chip);

	chip_payload job = chip->payload;
	ms3_compute(&job);
	double start = bitfury_seconds();
	bool heard = bitfury::send_job(position, &job) == 0;
	if (heard) {
		bitfury::read_reply(position, chip->reply);
		heard = is_job_word(chip->reply[CHIP_REPLY_WORDS - 1]);
		// The chain is out of step with the stream: reset it.
		if (!heard)
			spi_bus_suspect();
	}
	if (heard) {
		settle(chip, sent_before, start, bitfury_seconds());
	} else if (!sent_before) {
		// The job may have reached the chip all the same.
		add_sent_job(chip, 0);
	}
	return heard;
}

static void clear_findings(bitfury_chip_state *chip)
{
	chip->job_changed = 0;
	chip->find_count = 0;
	chip->bad_results = 0;
	chip->finished_count = 0;
}

int libbitfury_sendHashData(bitfury_chip_state *states, int chip_count, bool (*stop)(void *),
			    void *arg)
{
	int heard = 0;
	for (int i = 0; i < chip_count; i++) {
		// The chips left out have nothing new to tell.
		if (i > 0 && stop && stop(arg)) {
			for (; i < chip_count; i++)
				clear_findings(&states[i]);
			break;
		}
		heard += exchange_with_chip(&states[i], i);
	}
	return heard;
}
