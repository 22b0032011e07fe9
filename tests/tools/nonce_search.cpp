// Offline search for nonces that solve a block header: finds a nonce whose
// double SHA-256 has 32 leading zero bits (the last four digest bytes zero,
// the hash read as a little-endian number), which is what the chips report.
// Tests give the nonces it found to the emulated stick as hints, so that
// mining a known job yields known shares. It is built with the project but
// never run by the tests: a search over all 2^32 nonces takes about a
// minute on eight threads.
//
// Two ways to name the header (all texts hex, as a pool sends them):
//
//   nonce_search [-j THREADS] [--all] stratum VERSION PREVHASH COINB1
//                EXTRANONCE1 EXTRANONCE2 COINB2 NTIME NBITS [BRANCH ...]
//     A stratum job ("mining.notify" fields) and the extranonce2 of one
//     work: coinbase = COINB1 EXTRANONCE1 EXTRANONCE2 COINB2; merkle root =
//     sha256d(coinbase), then for each BRANCH root = sha256d(root BRANCH);
//     header = VERSION as a little-endian 32-bit word, PREVHASH with the
//     bytes of each 4-byte word reversed, the merkle root as hashed, NTIME
//     and NBITS as little-endian words, then the nonce.
//
//   nonce_search [-j THREADS] [--all] header HEADER76
//     The first 76 bytes of a header exactly as hashed (for work built
//     some other way, for example from a block template).
//
// Output, one line per solution found (by default the search stops at the
// first, with --all it covers the whole range):
//
//   {"nonce": "7d188bef", "hint": 4018870397, "share_diff": 1.53}
//
// "nonce" is the header's nonce word (header bytes 76..79 read
// little-endian) in hex: the text a "mining.submit" carries, which a pool
// puts back into the header little-endian. "hint" is the chips' form of
// the same nonce (its bytes reversed), the value the emulator's "hints"
// list takes; for the built-in benchmark block they are "7d188bef" and
// 0xef8b187d. "share_diff" is the share difficulty of the hash
// (difficulty 1 = 0xffff * 2^208 / hash).
// No output and status 1 means that no nonce of the range solves the header.
//
// Fixtures. tests/e2e/fixtures/stratum_jobs.json holds the stratum jobs the
// end-to-end tests mine, filled by tests/tools/make_stratum_fixtures.py:
//
//   {"session": {"extranonce1": HEX, "extranonce2_size": N},
//    "jobs": {NAME: {"job_id", "prevhash", "coinb1", "coinb2",
//                    "merkle_branch": [HEX, ...], "version", "nbits",
//                    "ntime",                  (the "mining.notify" fields)
//                    "extranonce2": [HEX, ...],  (the values searched)
//                    "solutions": {EXTRANONCE2: [SOLUTION, ...]}}}}
//
// SOLUTION is one output line above; an extranonce2 whose whole nonce
// range holds no solution has an empty list. The n-th work the miner
// builds from a job after a clean notify carries the extranonce2 of
// counter n (little-endian, extranonce2_size bytes), so a test hints the
// solutions of the counters it expects to be mined. A fixture for work
// built otherwise (a block template, say) records the 76 header bytes it
// searched beside its solutions, so the search can be checked again.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

const uint32_t k_table[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
	0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
	0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
	0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
	0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
	0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
	0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
	0xc67178f2};

const uint32_t initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
				   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n)
{
	return x >> n | x << (32 - n);
}

// One SHA-256 compression of sixteen big-endian message words.
void compress(uint32_t state[8], const uint32_t block[16])
{
	uint32_t w[64];
	for (int t = 0; t < 16; t++)
		w[t] = block[t];
	for (int t = 16; t < 64; t++) {
		uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
		uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
		w[t] = w[t - 16] + s0 + w[t - 7] + s1;
	}
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
	uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
	for (int t = 0; t < 64; t++) {
		uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
			      k_table[t] + w[t];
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
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
}

#if defined(__x86_64__)
// The same compression with the processor's SHA instructions, about ten
// times faster; used only after it agreed with the plain one.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(uint32_t state[8],
							   const uint32_t block[16])
{
	__m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[0]), 0xB1);
	__m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[4]), 0x1B);
	__m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
	state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH
	const __m128i abef_saved = state0, cdgh_saved = state1;
	__m128i w[16];
	for (int i = 0; i < 4; i++)
		w[i] = _mm_loadu_si128((const __m128i *)&block[4 * i]);
	for (int i = 4; i < 16; i++) {
		__m128i x = _mm_sha256msg1_epu32(w[i - 4], w[i - 3]);
		x = _mm_add_epi32(x, _mm_alignr_epi8(w[i - 1], w[i - 2], 4));
		w[i] = _mm_sha256msg2_epu32(x, w[i - 1]);
	}
	for (int i = 0; i < 16; i++) {
		__m128i msg =
			_mm_add_epi32(w[i], _mm_loadu_si128((const __m128i *)&k_table[4 * i]));
		state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
		state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
	}
	state0 = _mm_add_epi32(state0, abef_saved);
	state1 = _mm_add_epi32(state1, cdgh_saved);
	tmp = _mm_shuffle_epi32(state0, 0x1B);    // FEBA
	state1 = _mm_shuffle_epi32(state1, 0xB1); // DCHG
	state0 = _mm_blend_epi16(tmp, state1, 0xF0);
	state1 = _mm_alignr_epi8(state1, tmp, 8);
	_mm_storeu_si128((__m128i *)&state[0], state0);
	_mm_storeu_si128((__m128i *)&state[4], state1);
}
#endif

using compress_fn = void (*)(uint32_t state[8], const uint32_t block[16]);

compress_fn fastest_compress()
{
#if defined(__x86_64__)
	if (__builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1")) {
		uint32_t block[16], plain[8], fast[8];
		for (int i = 0; i < 16; i++)
			block[i] = 0x9e3779b9u * (i + 1);
		memcpy(plain, initial_state, sizeof(plain));
		memcpy(fast, initial_state, sizeof(fast));
		compress(plain, block);
		compress_sha_ni(fast, block);
		if (!memcmp(plain, fast, sizeof(plain)))
			return compress_sha_ni;
		fprintf(stderr, "nonce_search: SHA instructions disagree, using plain code\n");
	}
#endif
	return compress;
}

uint32_t load_be(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Plain SHA-256 of a message, for the coinbase and the merkle root.
std::vector<uint8_t> sha256(const std::vector<uint8_t> &msg)
{
	std::vector<uint8_t> padded(msg);
	padded.push_back(0x80);
	while (padded.size() % 64 != 56)
		padded.push_back(0);
	uint64_t bits = (uint64_t)msg.size() * 8;
	for (int i = 7; i >= 0; i--)
		padded.push_back((uint8_t)(bits >> (8 * i)));
	uint32_t state[8];
	memcpy(state, initial_state, sizeof(state));
	for (size_t off = 0; off < padded.size(); off += 64) {
		uint32_t block[16];
		for (int i = 0; i < 16; i++)
			block[i] = load_be(&padded[off + 4 * i]);
		compress(state, block);
	}
	std::vector<uint8_t> digest(32);
	for (int i = 0; i < 8; i++)
		for (int j = 0; j < 4; j++)
			digest[4 * i + j] = (uint8_t)(state[i] >> (24 - 8 * j));
	return digest;
}

std::vector<uint8_t> sha256d(const std::vector<uint8_t> &msg)
{
	return sha256(sha256(msg));
}

[[noreturn]] void usage(const char *why)
{
	fprintf(stderr, "nonce_search: %s\n", why);
	fprintf(stderr, "usage: nonce_search [-j THREADS] [--all] stratum VERSION PREVHASH COINB1 "
			"EXTRANONCE1 EXTRANONCE2 COINB2 NTIME NBITS [BRANCH ...]\n"
			"       nonce_search [-j THREADS] [--all] header HEADER76\n");
	exit(2);
}

std::vector<uint8_t> from_hex(const char *text, size_t want = 0)
{
	size_t len = strlen(text);
	if (len % 2 || (want && len != 2 * want))
		usage("a hex field has the wrong length");
	std::vector<uint8_t> out(len / 2);
	for (size_t i = 0; i < out.size(); i++) {
		unsigned int byte;
		if (sscanf(text + 2 * i, "%2x", &byte) != 1)
			usage("a field is not hex");
		out[i] = (uint8_t)byte;
	}
	return out;
}

void append_le_word(std::vector<uint8_t> &out, const char *hex)
{
	std::vector<uint8_t> word = from_hex(hex, 4);
	out.insert(out.end(), word.rbegin(), word.rend());
}

std::vector<uint8_t> stratum_header(int argc, char **argv)
{
	if (argc < 8)
		usage("a stratum job needs eight fields");
	std::vector<uint8_t> coinbase = from_hex(argv[2]);
	for (int i : {3, 4, 5}) {
		std::vector<uint8_t> part = from_hex(argv[i]);
		coinbase.insert(coinbase.end(), part.begin(), part.end());
	}
	std::vector<uint8_t> root = sha256d(coinbase);
	for (int i = 8; i < argc; i++) {
		std::vector<uint8_t> pair(root);
		std::vector<uint8_t> branch = from_hex(argv[i], 32);
		pair.insert(pair.end(), branch.begin(), branch.end());
		root = sha256d(pair);
	}
	std::vector<uint8_t> header;
	append_le_word(header, argv[0]);
	std::vector<uint8_t> prev = from_hex(argv[1], 32);
	for (int w = 0; w < 8; w++)
		for (int j = 3; j >= 0; j--)
			header.push_back(prev[4 * w + j]);
	header.insert(header.end(), root.begin(), root.end());
	append_le_word(header, argv[6]);
	append_le_word(header, argv[7]);
	return header;
}

struct search {
	uint32_t midstate[8];
	uint32_t tail[3]; // header words 16..18, big-endian as hashed
	bool all = false;
	std::atomic<bool> found{false};
	std::mutex print_lock;
	int hits = 0;
};

void report(search &s, uint32_t nonce_le, const uint32_t hash_state[8])
{
	// The hash as a number: digest bytes read little-endian; its top word
	// is zero here, so the next words give the difficulty well enough.
	double value = 0;
	for (int i = 6; i >= 0; i--) {
		uint32_t w = __builtin_bswap32(hash_state[i]);
		value = value * 4294967296.0 + w;
	}
	double diff = 0xffff * std::ldexp(1.0, 208) / value;
	std::lock_guard<std::mutex> hold(s.print_lock);
	printf("{\"nonce\": \"%08" PRIx32 "\", \"hint\": %" PRIu32 ", \"share_diff\": %.6g}\n",
	       nonce_le, __builtin_bswap32(nonce_le), diff);
	fflush(stdout);
	s.hits++;
	s.found = true;
}

void scan(search &s, uint64_t first, uint64_t end)
{
	const compress_fn compress = fastest_compress();
	uint32_t block[16] = {s.tail[0], s.tail[1], s.tail[2], 0, 0x80000000, 0, 0, 0,
			      0,         0,         0,         0, 0,          0, 0, 640};
	uint32_t second[16] = {0};
	second[8] = 0x80000000;
	second[15] = 256;
	for (uint64_t n = first; n < end; n++) {
		if ((n & 0xfffff) == 0 && s.found && !s.all)
			return;
		uint32_t nonce_le = (uint32_t)n;
		// The header holds the nonce little-endian; the message word
		// reads those bytes big-endian.
		block[3] = __builtin_bswap32(nonce_le);
		uint32_t state[8];
		memcpy(state, s.midstate, sizeof(state));
		compress(state, block);
		memcpy(second, state, sizeof(state));
		uint32_t out[8];
		memcpy(out, initial_state, sizeof(out));
		compress(out, second);
		if (out[7] == 0)
			report(s, nonce_le, out);
	}
}

} // namespace

int main(int argc, char **argv)
{
	unsigned int threads = std::thread::hardware_concurrency();
	search s;
	int arg = 1;
	for (; arg < argc && argv[arg][0] == '-'; arg++) {
		if (!strcmp(argv[arg], "--all"))
			s.all = true;
		else if (!strcmp(argv[arg], "-j") && arg + 1 < argc)
			threads = (unsigned int)atoi(argv[++arg]);
		else
			usage("unknown option");
	}
	if (arg >= argc)
		usage("no header given");
	std::vector<uint8_t> header;
	if (!strcmp(argv[arg], "stratum"))
		header = stratum_header(argc - arg - 1, argv + arg + 1);
	else if (!strcmp(argv[arg], "header") && arg + 1 < argc)
		header = from_hex(argv[arg + 1], 76);
	else
		usage("the header form is \"stratum\" or \"header\"");
	if (threads < 1)
		threads = 1;

	memcpy(s.midstate, initial_state, sizeof(s.midstate));
	uint32_t block[16];
	for (int i = 0; i < 16; i++)
		block[i] = load_be(&header[4 * i]);
	compress(s.midstate, block);
	for (int i = 0; i < 3; i++)
		s.tail[i] = load_be(&header[64 + 4 * i]);

	std::vector<std::thread> pool;
	uint64_t range = 1ull << 32, step = range / threads;
	for (unsigned int t = 0; t < threads; t++) {
		uint64_t first = t * step, end = t + 1 == threads ? range : first + step;
		pool.emplace_back([&s, first, end] { scan(s, first, end); });
	}
	for (auto &t : pool)
		t.join();
	return s.hits ? 0 : 1;
}
