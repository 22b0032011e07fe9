// SHA-256 with an incremental context. Callers read and set the context's
// fields directly (midstates, continuing from a midstate), so the layout
// is part of the interface.
#pragma once

#include <stdint.h>

struct sha2_ctx {
	uint32_t total[2];        // bytes absorbed: [0] low 32 bits, [1] high
	uint32_t state[8];        // working hash words H0..H7
	unsigned char buffer[64]; // the current, incomplete block
};

void sha2_starts(sha2_ctx *ctx);
void sha2_update(sha2_ctx *ctx, const unsigned char *input, int ilen);
void sha2_finish(sha2_ctx *ctx, unsigned char output[32]);
void sha2(const unsigned char *input, int ilen, unsigned char output[32]);
