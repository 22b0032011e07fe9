// Small text formatters shared by the status lines, the summary, the share
// log and the difficulty messages: scaled rates, date stamps, appending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// Writes val scaled by powers of 1000 with a unit suffix (K M G T P E).
// sigdigits 0 gives a short "%.3g" form; otherwise a fixed-width number with
// that many significant digits.
void suffix_string(uint64_t val, char *buf, size_t bufsiz, int sigdigits);

// "[YYYY-MM-DD hh:mm:ss]" of tv's seconds in local time; 40 bytes suffice.
void get_datestamp(char *buf, size_t bufsiz, const struct timeval *tv);

// Formats and appends to the text already in buf; the result is always
// terminated and cut at bufsiz - 1 characters.
void tailsprintf(char *buf, size_t bufsiz, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
