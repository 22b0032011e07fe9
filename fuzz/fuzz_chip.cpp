// Fuzz target: what the chips answer. A chain of one to four chips (the
// first byte) sits behind the fake bridge of the driver's tests; the rest
// of the input is passes of the driver's exchange, each a byte for the
// bridge (a transfer that fails, or comes back one byte short, in this
// pass) and, for every chip, a byte that picks the work whose job it is
// sent (two solvable blocks and an unsolved one) and the 17 words it
// answers while that job goes out (16 result slots and the job word). Each
// pass's findings must hold: the chip's job records stay in their bounds
// and in the order they were sent, every nonce handed in (or held back as
// a repeat) solves the job of the work it goes with, and only works that
// were sent come back finished.
#include "drivers/bitfury/libbitfury.h"
#include "drivers/bitfury/spidevc.h"
#include "tests/bitfury/fake_bridge.h"
#include "tests/bitfury/fake_chain.h"

#include <cstdlib>
#include <cstring>

enum {
	MAX_CHIPS = 4,
	MAX_PASSES = 32,
	WORKS = 3,
};

// The works are tokens: the exchange never looks inside them.
static int tokens[WORKS];
static chip_payload jobs[WORKS];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	jobs[0] = benchmark_job();
	jobs[1] = template_job();
	jobs[2] = benchmark_job();
	jobs[2].ntime++; // the benchmark block a second later: no known nonce
	return 0;
}

static struct work *token(int i)
{
	return reinterpret_cast<struct work *>(&tokens[i]);
}

static const chip_payload *job_of(const struct work *work)
{
	for (int i = 0; i < WORKS; i++)
		if (work == token(i))
			return &jobs[i];
	return work ? nullptr : &atrvec;
}

static bool in_range(int value, int most)
{
	return value >= 0 && value <= most;
}

// A nonce handed in, or held back as a repeat, solves its work's job.
static void check_finds(const chip_find *finds, int count)
{
	for (int i = 0; i < count; i++) {
		const chip_payload *job = job_of(finds[i].work);
		if (!job || !rehash_job(job, finds[i].nonce))
			abort();
	}
}

// The jobs a chip may still run stay in the order they were sent, each
// remembering no more nonces than it has room for.
static void check_jobs(const bitfury_chip_state &chip)
{
	for (int j = 0; j < chip.job_count; j++) {
		const chip_job &job = chip.jobs[j];
		if (!in_range(job.handed_count, CHIP_NONCES_KEPT) || job.seq >= chip.next_seq ||
		    (j > 0 && job.seq <= chip.jobs[j - 1].seq) || !job_of(job.work))
			abort();
	}
	if (chip.job_count && chip.latched_floor >= chip.next_seq)
		abort();
}

static void check_chip(const bitfury_chip_state &chip)
{
	if (!in_range(chip.job_count, CHIP_JOBS_KEPT) ||
	    !in_range(chip.find_count, CHIP_RESULT_SLOTS) ||
	    !in_range(chip.repeat_count, CHIP_RESULT_SLOTS) ||
	    chip.find_count + chip.repeat_count > CHIP_RESULT_SLOTS ||
	    !in_range(chip.bad_results, CHIP_RESULT_SLOTS) ||
	    !in_range(chip.finished_count, CHIP_JOBS_KEPT + 1))
		abort();
	check_jobs(chip);
	check_finds(chip.finds, chip.find_count);
	check_finds(chip.repeats, chip.repeat_count);
	for (int i = 0; i < chip.finished_count; i++)
		if (!job_of(chip.finished[i]) || !chip.finished[i])
			abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	fake_reset();
	hndZorlin = reinterpret_cast<hid_device *>(&fake);
	spi_bus_opened({});
	int chips = 1 + data[0] % MAX_CHIPS;
	FakeChain chain;
	chain.reply.resize((size_t)chips);
	fake.miso_at = [&chain](const std::vector<uint8_t> &sent, size_t pos) {
		return chain.byte_at(sent, pos);
	};
	bitfury_chip_state states[MAX_CHIPS] = {};

	size_t at = 1, pass_bytes = 1 + (size_t)chips * (1 + 4 * CHIP_REPLY_WORDS);
	for (int pass = 0; pass < MAX_PASSES && at + pass_bytes <= size; pass++) {
		uint8_t bridge = data[at++];
		if (bridge & 1)
			fake.transfer_status = [fail = fake.transfers + bridge / 4](int n) {
				return n == fail ? MCP2210_SPI_BUS_UNAVAILABLE : 0;
			};
		else
			fake.transfer_status = [](int) { return 0; };
		fake.short_transfer = bridge & 2 ? fake.transfers + bridge / 4 : -1;
		for (int i = 0; i < chips; i++) {
			int work = data[at++] % WORKS;
			states[i].work = token(work);
			states[i].payload = jobs[work];
			memcpy(chain.reply[(size_t)i].data(), data + at, 4 * CHIP_REPLY_WORDS);
			at += 4 * CHIP_REPLY_WORDS;
		}
		int heard = libbitfury_sendHashData(states, chips);
		if (heard < 0 || heard > chips)
			abort();
		for (int i = 0; i < chips; i++)
			check_chip(states[i]);
	}
	hndZorlin = nullptr;
	return 0;
}
