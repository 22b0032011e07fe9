// The three SHA-256 rounds of a job's second block that the program computes
// ahead for the chip.
#include "drivers/bitfury/libbitfury.h"

// Derives ms3 from midstate, m7, ntime and nbits without altering them, so it must run after any
// of these changes and before the job is sent.
static uint32_t rotr(uint32_t x, int n)
{
	return (x >> n) | (x << (32 - n));
}

void ms3_compute(chip_payload *p)
{
	static const uint32_t k[3] = {0x428a2f98, 0x71374491, 0xb5c0fbcf};
	// The nonce is the block's fourth word, so the three rounds hold for every nonce.
	const uint32_t w[3] = {p->m7, p->ntime, p->nbits};
	uint32_t a = p->midstate[0], b = p->midstate[1], c = p->midstate[2], d = p->midstate[3];
	uint32_t e = p->midstate[4], f = p->midstate[5], g = p->midstate[6], h = p->midstate[7];
	for (int i = 0; i < 3; i++) {
		uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
			      k[i] + w[i];
		uint32_t t2 =
			(rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
		h = g;
		g = f;
		f = e;
		e = d + t1;
		d = c;
		c = b;
		b = a;
		a = t1 + t2;
	}
	// Each round shifts the words one place, so ms3[0] ends up as midstate[4] and ms3[4] as
	// midstate[0].
	const uint32_t reversed[8] = {h, g, f, e, d, c, b, a};
	for (int i = 0; i < 8; i++)
		p->ms3[i] = reversed[i];
}
