// Failure lines of the stick layer. Every failed step logs its text at error
// level, naming the chip it was talking to, but a failure that repeats on
// the same step for the same chip is logged at most once every 10 seconds,
// with the number of repeats since its last line, so an unplugged or
// stalled stick neither floods the console nor goes quiet.
#pragma once

#include "support/repeat_gate.h"

enum spi_step {
	SPI_STEP_RESET_GET_CHIP,
	SPI_STEP_RESET_DRIVE_GP5,
	SPI_STEP_RESET_GET_SPI,
	SPI_STEP_RESET_SET_SPI,
	SPI_STEP_RESET_BYTE,
	SPI_STEP_RESET_RELEASE_GP5,
	SPI_STEP_TXRX_GET_SPI,
	SPI_STEP_TXRX_SET_SPI,
	SPI_STEP_TXRX_BUS,
	SPI_STEP_TXRX_COUNT,
	SPI_STEPS
};

// When one step of one chip prints: the first failure at once, later ones
// once the quiet time since the last printed line has passed.
using spi_failure_gate = repeat_gate;

// Forgets every failure held back (for a stick opened afresh, and tests).
void spi_failure_reset();

// The chain position the following transfers address (-1: none, the
// stick as a whole).
void spi_failure_chip(int chip);

// Logs the failure text of a step (a printf format; its line break is the
// logger's) as "BITFURY chip #N: text", N counted from 1 as detection
// counts the chips, or counts it as a repeat. Answers result.
int spi_print_failure(spi_step step, int result, const char *format, ...)
	__attribute__((format(printf, 3, 4)));
