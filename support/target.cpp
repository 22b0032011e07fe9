// fulltest: is a hash at or below a target, both 256-bit little-endian.
#include "support/util.h"
#include "support/logging.h"
#include "support/shared.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Decides whether a hash meets its target by comparing eight 32-bit words, starting with the most
// significant at the highest offset; the first pair that differs settles it. Hash words are read
// big-endian and target words little-endian, because the caller hands over the hash with each word
// byte-swapped. With debugging on, the outcome is also logged as hex text.
static uint32_t word_be(const unsigned char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint32_t word_le(const unsigned char *p)
{
	return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static void log_comparison(const unsigned char *hash, const unsigned char *target, bool below)
{
	unsigned char proof[32], wanted[32];

	// Reversing the word order is enough for the hash, whose words are already byte-swapped; the
	// target needs all 32 bytes reversed.
	for (int i = 0; i < 8; i++)
		memcpy(proof + 4 * i, hash + 4 * (7 - i), 4);
	for (int i = 0; i < 32; i++)
		wanted[i] = target[31 - i];
	char *proof_hex = bin2hex(proof, 32);
	char *target_hex = bin2hex(wanted, 32);
	applog(LOG_LEVEL_DEBUG, " Proof: %s\nTarget: %s\nTrgVal? %s", proof_hex, target_hex,
	       below ? "YES (hash <= target)" : "no (false positive; hash > target)");
	free(proof_hex);
	free(target_hex);
}

bool fulltest(const unsigned char *hash, const unsigned char *target)
{
	// Stays true when all eight words match, so a hash equal to the target passes.
	bool below = true;

	for (int i = 7; i >= 0; i--) {
		uint32_t h = word_be(hash + 4 * i);
		uint32_t t = word_le(target + 4 * i);

		if (h != t) {
			below = h < t;
			break;
		}
	}
	if (load_shared(opt_debug))
		log_comparison(hash, target, below);
	return below;
}
