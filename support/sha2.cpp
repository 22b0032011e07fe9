// SHA-256: incremental context, one-shot call and an unrolled compression
// (the hot path of nonce checking; no allocation anywhere).
#include "support/sha2.h"

#include <string.h>

// Computes SHA-256 over input that arrives in pieces of any size. sha2_starts loads the initial
// state, sha2_update compresses each full 64-byte block and keeps the remainder in the context,
// and sha2_finish pads and writes the digest; sha2 runs the three on a stack context. The buffer's
// fill level is not stored but read from the low six bits of total[0], so code that sets the
// fields directly must keep total in step with state and buffer.
static const unsigned char sha2_padding[64] = {0x80};

static inline uint32_t load_be32(const unsigned char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline void store_be32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

static inline uint32_t rotr(uint32_t x, int n)
{
	// n must lie within 1 to 31, since a shift by 32 is undefined; the macros below use 2 to 25.
	return x >> n | x << (32 - n);
}

#define S0(x)        (rotr(x, 7) ^ rotr(x, 18) ^ ((x) >> 3))
#define S1(x)        (rotr(x, 17) ^ rotr(x, 19) ^ ((x) >> 10))
#define S2(x)        (rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22))
#define S3(x)        (rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25))
// Picks the bit of y where x is 1 and the bit of z where x is 0.
#define CH(x, y, z)  ((z) ^ ((x) & ((y) ^ (z))))
#define MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// Message schedule word t (16..63), computed in place in a 16-word ring.
#define W(t) (w[(t)&15] = S1(w[((t)-2) & 15]) + w[((t)-7) & 15] + S0(w[((t)-15) & 15]) + w[(t)&15])

// One round; the caller rotates the roles of the eight working variables.
#define ROUND(a, b, c, d, e, f, g, h, x, k)                          \
	do {                                                         \
		uint32_t t1 = (h) + S3(e) + CH(e, f, g) + (k) + (x); \
		uint32_t t2 = S2(a) + MAJ(a, b, c);                  \
		(d) += t1;                                           \
		(h) = t1 + t2;                                       \
	} while (0)

// After eight rounds the variables are back in their starting roles, so only the argument order
// moves and no values are shifted along.
#define EIGHT(i, X, k0, k1, k2, k3, k4, k5, k6, k7)            \
	do {                                                   \
		ROUND(a, b, c, d, e, f, g, h, X((i) + 0), k0); \
		ROUND(h, a, b, c, d, e, f, g, X((i) + 1), k1); \
		ROUND(g, h, a, b, c, d, e, f, X((i) + 2), k2); \
		ROUND(f, g, h, a, b, c, d, e, X((i) + 3), k3); \
		ROUND(e, f, g, h, a, b, c, d, X((i) + 4), k4); \
		ROUND(d, e, f, g, h, a, b, c, X((i) + 5), k5); \
		ROUND(c, d, e, f, g, h, a, b, X((i) + 6), k6); \
		ROUND(b, c, d, e, f, g, h, a, X((i) + 7), k7); \
	} while (0)

// Rounds 0 to 15 read the loaded words. From 16 on, W overwrites the ring at each use, so rounds
// must run in ascending order and ROUND may use x just once.
#define FIRST(t) (w[t])

static void sha2_process(sha2_ctx *ctx, const unsigned char data[64])
{
	uint32_t w[16];

	for (int i = 0; i < 16; i++)
		w[i] = load_be32(data + 4 * i);

	uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
	uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];

	EIGHT(0, FIRST, 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
	      0x923f82a4, 0xab1c5ed5);
	EIGHT(8, FIRST, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
	      0x9bdc06a7, 0xc19bf174);
	EIGHT(16, W, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa,
	      0x5cb0a9dc, 0x76f988da);
	EIGHT(24, W, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
	      0x06ca6351, 0x14292967);
	EIGHT(32, W, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb,
	      0x81c2c92e, 0x92722c85);
	EIGHT(40, W, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624,
	      0xf40e3585, 0x106aa070);
	EIGHT(48, W, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
	      0x5b9cca4f, 0x682e6ff3);
	EIGHT(56, W, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb,
	      0xbef9a3f7, 0xc67178f2);

	// Adding to the old state, not replacing it, chains this block to the ones before.
	ctx->state[0] += a;
	ctx->state[1] += b;
	ctx->state[2] += c;
	ctx->state[3] += d;
	ctx->state[4] += e;
	ctx->state[5] += f;
	ctx->state[6] += g;
	ctx->state[7] += h;
}

void sha2_starts(sha2_ctx *ctx)
{
	static const uint32_t initial[8] = {
		0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
		0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
	};

	ctx->total[0] = 0;
	ctx->total[1] = 0;
	memcpy(ctx->state, initial, sizeof(initial));
}

void sha2_update(sha2_ctx *ctx, const unsigned char *input, int ilen)
{
	// Also keeps a negative length from becoming a huge one in the cast below.
	if (ilen <= 0)
		return;

	// With 70 bytes absorbed so far, left is 6 and fill is 58.
	uint32_t left = ctx->total[0] & 0x3f;
	uint32_t fill = 64 - left;
	uint32_t len = (uint32_t)ilen;

	ctx->total[0] += len;
	// A sum below the amount just added means the low word wrapped.
	if (ctx->total[0] < len)
		ctx->total[1]++;

	// Completes the pending block first. If the input is too short for that, the loop is skipped
	// too and the bytes are appended after left.
	if (left && len >= fill) {
		memcpy(ctx->buffer + left, input, fill);
		sha2_process(ctx, ctx->buffer);
		input += fill;
		len -= fill;
		left = 0;
	}
	while (len >= 64) {
		sha2_process(ctx, input);
		input += 64;
		len -= 64;
	}
	if (len)
		memcpy(ctx->buffer + left, input, len);
}

void sha2_finish(sha2_ctx *ctx, unsigned char output[32])
{
	unsigned char length[8];
	// Bytes times eight gives bits, with the low word's top three bits carried into high. Taken
	// before padding, because sha2_update advances total.
	uint32_t high = ctx->total[0] >> 29 | ctx->total[1] << 3;
	uint32_t low = ctx->total[0] << 3;
	uint32_t last = ctx->total[0] & 0x3f;
	// Pads to 56 modulo 64, leaving eight bytes for the length: last 3 gives 53, last 56 gives 64.
	// The result is never 0, so the 0x80 marker is always written.
	uint32_t pad = last < 56 ? 56 - last : 120 - last;

	store_be32(length, high);
	store_be32(length + 4, low);
	sha2_update(ctx, sha2_padding, (int)pad);
	sha2_update(ctx, length, 8);
	for (int i = 0; i < 8; i++)
		store_be32(output + 4 * i, ctx->state[i]);
}

void sha2(const unsigned char *input, int ilen, unsigned char output[32])
{
	sha2_ctx ctx;

	sha2_starts(&ctx);
	sha2_update(&ctx, input, ilen);
	sha2_finish(&ctx, output);
}
