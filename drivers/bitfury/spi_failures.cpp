// Failure lines of the stick layer, held back while one keeps repeating.
#include "drivers/bitfury/spi_failures.h"

#include "drivers/bitfury/libbitfury.h"
#include "support/logging.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>

// One gate per chain position and step, plus one for the stick as a whole
// (position -1). Only the device's mining thread transfers, after the main
// thread's detection, so the gates need no lock.
static spi_failure_gate gates[BITFURY_MAX_CHIPS + 1][SPI_STEPS];
static int current_chip = -1;

void spi_failure_reset()
{
	for (auto &chip : gates)
		for (auto &gate : chip)
			gate = spi_failure_gate();
	current_chip = -1;
}

void spi_failure_chip(int chip)
{
	current_chip = chip >= 0 && chip < BITFURY_MAX_CHIPS ? chip : -1;
}

int spi_print_failure(spi_step step, int result, const char *format, ...)
{
	int repeated;
	if (!gates[current_chip + 1][step].due(bitfury_seconds(), &repeated))
		return result;

	char text[LOGBUFSIZ];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	// The logger ends the line and stamps it, so the failure never runs on
	// from the status line.
	text[strcspn(text, "\r\n")] = '\0';
	std::string repeats = repeat_suffix(repeated);
	if (current_chip >= 0)
		applog(LOG_LEVEL_ERROR, "BITFURY chip #%d: %s%s", current_chip + 1, text,
		       repeats.c_str());
	else
		applog(LOG_LEVEL_ERROR, "BITFURY: %s%s", text, repeats.c_str());
	return result;
}
