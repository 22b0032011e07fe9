// One exchange pass over the chain: every chip is sent the job of its work
// and read back. A chip moves on to its queued job by itself whenever it
// finishes one, and a reply only shows the state it was in while its job
// went out, so the chip's state keeps every job it may be running or hold
// queued. Each result slot that changed since the last reply heard is
// checked against all of them, and a job leaves the state once the chip
// has surely started a later one: its results are in by then. A nonce of
// a job run again is told apart from a new one, so none is handed on
// twice.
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

// The chip has started job `seq`: the jobs sent before it are done with,
// and their results are in the reply that proved it.
static void drop_jobs_before(bitfury_chip_state *chip, int seq)
{
	int gone = 0;
	while (gone < chip->job_count && chip->jobs[gone].seq < seq)
		finish_job(chip, chip->jobs[gone++]);
	memmove(&chip->jobs[0], &chip->jobs[gone], (chip->job_count - gone) * sizeof chip->jobs[0]);
	chip->job_count -= gone;
}

// The job of the chip's work, sent now for the first time, joins the jobs
// the chip may hold.
static void add_sent_job(bitfury_chip_state *chip, bool written)
{
	// Only work restarts or failed transfers in a row, faster than the
	// chip's switches, fill the state; the oldest job then gives up what
	// it may still report.
	if (chip->job_count == CHIP_JOBS_KEPT)
		drop_jobs_before(chip, chip->jobs[1].seq);
	chip_job &job = chip->jobs[chip->job_count++];
	job = {};
	job.payload = chip->payload;
	job.work = chip->work;
	job.seq = chip->next_seq++;
	job.written = written;
}

// The chip's state before its first exchange: it runs the detection job and
// holds it queued.
static void begin_with_detection_job(bitfury_chip_state *chip)
{
	chip->jobs[0] = {};
	chip->jobs[0].payload = atrvec;
	chip->jobs[0].written = true;
	chip->job_count = 1;
	chip->next_seq = 1;
	chip->latched_floor = 0;
}

// The latest job whose write surely went through: the chip holds it or a
// later one queued. A job that is left only because the chip was proven
// to have started it was queued all the same.
static int written_floor(const bitfury_chip_state *chip)
{
	for (int j = chip->job_count - 1; j > 0; j--)
		if (chip->jobs[j].written)
			return chip->jobs[j].seq;
	return chip->jobs[0].seq;
}

static bool was_handed(const chip_job &job, uint32_t nonce)
{
	for (int i = 0; i < job.handed_count; i++)
		if (job.handed[i] == nonce)
			return true;
	return false;
}

// A job that found more than its state remembers hands the rest on
// unchecked.
static void remember_handed(chip_job &job, uint32_t nonce)
{
	if (job.handed_count < CHIP_NONCES_KEPT)
		job.handed[job.handed_count++] = nonce;
}

// The job a result belongs to: the first it fits whose work has not had
// that nonce yet (a pool may hand out one header twice, and each copy
// finds it once), else the first it fits, to which it is a repeat (a chip
// that runs a job again may post its results again); -1: it fits none.
static int credited_job(const bitfury_chip_state *chip, uint32_t slot, uint32_t *nonce,
			bool *repeat)
{
	int first = -1;
	for (int j = 0; j < chip->job_count; j++) {
		uint32_t found;
		if (!find_slot_nonce(&chip->jobs[j].payload, slot, rehash_job, &found))
			continue;
		if (!was_handed(chip->jobs[j], found)) {
			*nonce = found;
			*repeat = false;
			return j;
		}
		if (first < 0) {
			first = j;
			*nonce = found;
		}
	}
	*repeat = true;
	return first;
}

// The changed result slots, checked against every job the chip may have
// run since the last reply. Answers the latest job a result fits, which
// the chip has surely started, whenever it posts its results; -1: none.
static int check_results(bitfury_chip_state *chip)
{
	int started = -1;
	for (int slot = 0; slot < CHIP_RESULT_SLOTS; slot++) {
		if (chip->reply[slot] == chip->last_reply[slot])
			continue;
		uint32_t nonce;
		bool repeat;
		int j = credited_job(chip, chip->reply[slot], &nonce, &repeat);
		if (j < 0) {
			chip->bad_results++;
			continue;
		}
		chip_job &job = chip->jobs[j];
		if (job.seq > started)
			started = job.seq;
		// The detection job's results belong to no work.
		if (!job.work)
			continue;
		chip_find find = {job.work, nonce};
		if (repeat) {
			chip->repeats[chip->repeat_count++] = find;
		} else {
			remember_handed(job, nonce);
			chip->finds[chip->find_count++] = find;
		}
	}
	return started;
}

// What a heard reply proves: the jobs the chip has surely left, and
// whether it is taken to run the job it is sent, so that it needs another.
// `floor` is the job it surely held queued when this reply was latched.
static void settle(bitfury_chip_state *chip, bool sent_before, int floor)
{
	if (!chip->heard) {
		// Nothing to compare with: the slots hold what earlier runs left.
		chip->heard = true;
	} else {
		int started = check_results(chip);
		bool toggled =
			chip->reply[CHIP_REPLY_WORDS - 1] != chip->last_reply[CHIP_REPLY_WORDS - 1];
		// A switch since the last reply started the job held queued when
		// that reply was latched, or a later one: not necessarily the job
		// whose write was going out then.
		int left_before = toggled ? chip->latched_floor : 0;
		if (started > left_before)
			left_before = started;
		drop_jobs_before(chip, left_before);
		// The job sent now went out before, so the switch most likely
		// started it; if the chip started the one before in the last
		// write's window instead, this job is replaced unrun, which costs a
		// work but no result, as it stays until a later job is proven.
		const chip_job &queued = chip->jobs[chip->job_count - 1];
		chip->job_changed = sent_before && (toggled || started == queued.seq);
	}
	chip->latched_floor = floor;
	if (!sent_before)
		add_sent_job(chip, true);
	else
		chip->jobs[chip->job_count - 1].written = true;
	memcpy(chip->last_reply, chip->reply, sizeof chip->reply);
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
	int floor = written_floor(chip);

	chip_payload job = chip->payload;
	ms3_compute(&job);
	bool heard = bitfury::send_job(position, &job) == 0;
	if (heard) {
		bitfury::read_reply(position, chip->reply);
		heard = is_job_word(chip->reply[CHIP_REPLY_WORDS - 1]);
		// The chain is out of step with the stream: reset it.
		if (!heard)
			spi_bus_suspect();
	}
	if (heard) {
		settle(chip, sent_before, floor);
	} else if (!sent_before) {
		// The job may have reached the chip all the same.
		add_sent_job(chip, false);
	}
	return heard;
}

static void clear_findings(bitfury_chip_state *chip)
{
	chip->job_changed = 0;
	chip->find_count = 0;
	chip->repeat_count = 0;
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
