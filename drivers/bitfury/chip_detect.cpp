// Chip detection: each chain position is configured and sent the detection
// job; a chip is there when its job word toggles between two polls.
#include "drivers/bitfury/chip_stream.h"
#include "drivers/bitfury/libbitfury.h"
#include "drivers/bitfury/spi_failures.h"
#include "drivers/bitfury/spidevc.h"
#include "support/logging.h"
#include "support/util.h"

#include <initializer_list>

constexpr int DETECT_POLLS = 30;
constexpr unsigned POLL_SLEEP_MS = 100;

// The fixed blocks written to 0x1000 (and its first half to 0x1400) and
// to 0x1900.
static const uint32_t block_1000[16] = {0, 0, 0, 0xFFFFFFFF, 0x80000000, 0, 0, 0,
					0, 0, 0, 0,          0,          0, 0, 0x00000280};
static const uint32_t block_1900[8] = {0x80000000, 0, 0, 0, 0, 0, 0, 0x00000100};

static void emit_chip_config()
{
	uint64_t osc = bitfury_osc_word;
	spi_emit_data(0x6000, (const char *)&osc, sizeof osc);
	for (unsigned r : {7, 8, 9, 10, 11})
		config_reg(r, false);
	config_reg(6, true);
	config_reg(4, true);
	for (unsigned r : {1, 2, 3})
		config_reg(r, false);
	spi_emit_data(0x0100, (const char *)counters, sizeof counters);
	spi_emit_data(0x1000, (const char *)block_1000, sizeof block_1000);
	spi_emit_data(0x1400, (const char *)block_1000, 32);
	spi_emit_data(0x1900, (const char *)block_1900, sizeof block_1900);
}

static bool is_job_word(uint32_t word)
{
	return word == 0 || word == 0xFFFFFFFF;
}

bool detect_chip(int n)
{
	ms3_compute(&atrvec);
	spi_init();
	spi_failure_chip(n);

	spi_clear_buf();
	spi_emit_break();
	spi_emit_fasync(n);
	emit_chip_config();
	spi_emit_data(0x3000, (const char *)&atrvec, CHIP_JOB_BYTES);
	spi_txrx((const char *)spi_gettxbuf(), (char *)spi_getrxbuf(), spi_getbufsz());

	bool have_old = false;
	uint32_t old_job_word = 0;
	for (int poll = 1; poll <= DETECT_POLLS; poll++) {
		// A failed transfer leaves nothing to compare: the poll tells nothing.
		if (bitfury::send_job(n, &atrvec) == 0) {
			uint32_t reply[CHIP_REPLY_WORDS];
			bitfury::read_reply(n, reply);
			uint32_t job_word = reply[CHIP_REPLY_WORDS - 1];
			if (!is_job_word(job_word))
				return false;
			if (have_old && job_word != old_job_word)
				return true;
			old_job_word = job_word;
			have_old = true;
		}
		nmsleep(POLL_SLEEP_MS);
	}
	return false;
}

int libbitfury_detectChips()
{
	int n = 0;
	while (n < BITFURY_MAX_CHIPS && detect_chip(n)) {
		n++;
		applog(LOG_LEVEL_WARNING, "BITFURY chip #%d detected", n);
	}
	return n;
}
