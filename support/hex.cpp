// Bytes to lower-case hex text and back. hex2bin takes only exact pairs of
// hex digits, so malformed pool data is refused, never half-decoded.
#include "support/util.h"
#include "support/fatal.h"
#include "support/logging.h"

#include <stdint.h>
#include <stdlib.h>

// Turns bytes into terminated lower-case hex in a heap buffer handed to the caller, and hex of
// either case back into bytes. The decoder succeeds only when the text fills exactly len bytes.
char *bin2hex(const unsigned char *p, size_t len)
{
	static const char digits[] = "0123456789abcdef";
	char *text = nullptr;

	// Keeps the size sums below from wrapping; a longer input leaves text null and ends like a
	// failed calloc.
	if (len < (SIZE_MAX - 4) / 2) {
		size_t size = 2 * len + 1;

		// Rounds up to a multiple of four: len 4 needs 9 bytes and gets 12.
		size = (size + 3) & ~(size_t)3;
		text = static_cast<char *>(calloc(size, 1));
	}
	if (!text)
		fatal_exit(1, "Failed to calloc in bin2hex");
	for (size_t i = 0; i < len; i++) {
		text[2 * i] = digits[p[i] >> 4];
		text[2 * i + 1] = digits[p[i] & 0x0f];
	}
	return text;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool hex2bin(unsigned char *p, const char *hex, size_t len)
{
	size_t written = 0;

	while (*hex) {
		// Digits remain but p is full; what was already written stays in p.
		if (written == len)
			return false;
		if (!hex[1]) {
			applog(LOG_LEVEL_ERROR, "hex2bin str truncated");
			return false;
		}
		int high = hex_digit(hex[0]);
		int low = hex_digit(hex[1]);
		if (high < 0 || low < 0) {
			char pair[3] = {hex[0], hex[1], '\0'};

			applog(LOG_LEVEL_INFO, "hex2bin sscanf '%s' failed", pair);
			return false;
		}
		p[written++] = (unsigned char)(high << 4 | low);
		hex += 2;
	}
	return written == len;
}
