// Turning a chip's raw result slot into candidate nonces and re-checking a
// candidate by hashing the job's header tail again.
#include "drivers/bitfury/bitrev.h"
#include "drivers/bitfury/libbitfury.h"
#include "support/logging.h"
#include "support/sha2.h"
#include "support/util.h"

#include <stdlib.h>

uint32_t decnonce(uint32_t in)
{
	uint32_t shifted = in >> 8;
	uint32_t r = 0;
	for (int byte = 0; byte < 3; byte++)
		r |= (uint32_t)bit_reverse((shifted >> (8 * byte)) & 0xFF) << (8 * byte);
	uint32_t out = (r >> 2) | (in << 24);
	if (r & 1)
		out |= 0x800000;
	if (r & 2)
		out |= 0x400000;
	return out - 0x800004;
}

static void put_be32(unsigned char *p, uint32_t v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

// The hex text of the digest is built only when the line will be written.
static void log_passing_candidate(const uint32_t midstate[8], uint32_t m7, uint32_t ntime,
				  uint32_t nbits, uint32_t nnonce, const unsigned char hash[32])
{
	if (!log_wanted(LOG_LEVEL_INFO))
		return;
	char *hex = bin2hex(hash, 32);
	applog(LOG_LEVEL_INFO,
	       "! MS0: %08x, m7: %08x, ntime: %08x, nbits: %08x, nnonce: %08x\n\t\t\t out: %s\n",
	       midstate[0], m7, ntime, nbits, __builtin_bswap32(nnonce), hex);
	free(hex);
}

bool rehash(const uint32_t midstate[8], uint32_t m7, uint32_t ntime, uint32_t nbits,
	    uint32_t nnonce)
{
	sha2_ctx ctx = {};
	ctx.total[0] = 64;
	for (int i = 0; i < 8; i++)
		ctx.state[i] = midstate[i];

	unsigned char tail[16];
	put_be32(tail, m7);
	put_be32(tail + 4, ntime);
	put_be32(tail + 8, nbits);
	put_be32(tail + 12, nnonce);
	unsigned char first[32], hash[32];
	sha2_update(&ctx, tail, sizeof tail);
	sha2_finish(&ctx, first);
	sha2(first, sizeof first, hash);

	if (hash[28] | hash[29] | hash[30] | hash[31])
		return false;
	log_passing_candidate(midstate, m7, ntime, nbits, nnonce, hash);
	return true;
}

bool rehash_job(const chip_payload *job, uint32_t nonce)
{
	return rehash(job->midstate, job->m7, job->ntime, job->nbits, nonce);
}

// Where the nonce of a slot may lie relative to its decoded base, in the
// order the candidates are tried.
static const uint32_t candidate_offsets[] = {0,         (uint32_t)-0x400000, (uint32_t)-0x800000,
					     0x2800000, 0x2C00000,           0x400000};

bool find_slot_nonce(const chip_payload *job, uint32_t slot,
		     bool (*check)(const chip_payload *, uint32_t), uint32_t *nonce)
{
	uint32_t base = decnonce(slot);
	for (uint32_t offset : candidate_offsets) {
		if (check(job, base + offset)) {
			*nonce = base + offset;
			return true;
		}
	}
	return false;
}
