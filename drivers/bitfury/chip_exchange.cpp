// One exchange pass over the chain: every chip is sent its queued job and
// read back; on a job switch the results of the job it finished are
// decoded and re-checked.
#include "drivers/bitfury/chip_stream.h"
#include "drivers/bitfury/libbitfury.h"
#include "support/util.h"

#include <string.h>

bool second_run;

constexpr unsigned CHIP_SLEEP_MS = 100;

// The verified nonces of the slots that changed since the last switch,
// checked against the job the chip ran before it.
static void collect_nonces(bitfury_chip_state *chip)
{
	int count = 0;
	for (int slot = 0; slot < CHIP_RESULT_SLOTS; slot++) {
		if (chip->reply[slot] == chip->last_reply[slot])
			continue;
		uint32_t nonce;
		if (find_slot_nonce(&chip->prev_payload, chip->reply[slot], rehash_job, &nonce))
			chip->nonces[count++] = __builtin_bswap32(nonce);
	}
	chip->nonce_count = count;
	chip->prev_payload = chip->payload;
	memcpy(chip->last_reply, chip->reply, sizeof chip->reply);
}

// False when the transfer failed and the chip was not heard.
static bool exchange_with_chip(bitfury_chip_state *chip, int position)
{
	atrvec = chip->payload;
	ms3_compute(&atrvec);
	if (bitfury::send_job(position, &atrvec) != 0) {
		// What the buffer holds now is not this chip's answer.
		chip->job_changed = 0;
		return false;
	}
	bitfury::read_reply(position, chip->reply);
	chip->job_changed =
		chip->reply[CHIP_REPLY_WORDS - 1] != chip->last_reply[CHIP_REPLY_WORDS - 1];
	if (second_run && chip->job_changed)
		collect_nonces(chip);
	return true;
}

int libbitfury_sendHashData(bitfury_chip_state *states, int chip_count)
{
	int heard = 0;
	for (int i = 0; i < chip_count; i++) {
		heard += exchange_with_chip(&states[i], i);
		nmsleep(CHIP_SLEEP_MS);
	}
	second_run = true;
	return heard;
}
