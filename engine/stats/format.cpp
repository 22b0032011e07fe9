// Text formatters: unit-suffixed numbers, local date stamps, appending.
#include "engine/stats/format.h"

#include "platform/platform.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

struct suffix_step {
	uint64_t at_least; // smallest value that takes this suffix
	uint64_t divisor;  // integer division before the final /1000
	const char *suffix;
};

// Largest first; every step keeps three decimals of the scaled value.
const suffix_step suffix_steps[] = {
	{1000000000000000000ULL, 1000000000000000ULL, "E"},
	{1000000000000000ULL, 1000000000000ULL, "P"},
	{1000000000000ULL, 1000000000ULL, "T"},
	{1000000000ULL, 1000000ULL, "G"},
	{1000000ULL, 1000ULL, "M"},
};

} // namespace

void suffix_string(uint64_t val, char *buf, size_t bufsiz, int sigdigits)
{
	const char *suffix = "";
	double scaled = (double)val;

	if (val >= 1000) {
		suffix = "K";
		scaled = (double)val / 1000.0;
		for (const suffix_step &step : suffix_steps) {
			if (val >= step.at_least) {
				suffix = step.suffix;
				scaled = (double)(val / step.divisor) / 1000.0;
				break;
			}
		}
	}

	if (!sigdigits) {
		if (val < 1000)
			snprintf(buf, bufsiz, "%u%s", (unsigned)val, suffix);
		else
			snprintf(buf, bufsiz, "%.3g%s", scaled, suffix);
		return;
	}

	int decimals = sigdigits - 1;
	if (scaled > 0.0)
		decimals -= (int)floor(log10(scaled));
	// A negative precision would make printf fall back to six decimals.
	if (decimals < 0)
		decimals = 0;
	snprintf(buf, bufsiz, "%*.*f%s", sigdigits + 1, decimals, scaled, suffix);
}

void get_datestamp(char *buf, size_t bufsiz, const struct timeval *tv)
{
	struct tm tm;

	if (!plat_localtime(tv->tv_sec, &tm))
		memset(&tm, 0, sizeof(tm));
	snprintf(buf, bufsiz, "[%d-%02d-%02d %02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
		 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void tailsprintf(char *buf, size_t bufsiz, const char *fmt, ...)
{
	size_t used = strnlen(buf, bufsiz);
	if (used + 1 >= bufsiz)
		return;

	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf + used, bufsiz - used, fmt, ap);
	va_end(ap);
}
