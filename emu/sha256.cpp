// SHA-256 (FIPS 180-2) for the emulated chips, independent of the miner's.
#include "emu/sha256.h"

#include <cstring>

namespace qxemu {

// Computes SHA-256 in pieces that can stop or resume at a chosen round. expand builds the 64-word
// schedule and run_rounds advances A..H over a range of rounds; sha256_rounds returns those
// variables as they are, while sha256_finish_from runs to round 63 and adds the chaining value.
// sha256_compress is the latter started at round 0, and sha256_bytes pads a byte string and chains
// compressions over its blocks.
const uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1..31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void expand(const uint32_t block[16], uint32_t w[64]) {
  for (int i = 0; i < 16; i++) w[i] = block[i];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
}

// v holds A..H and is advanced through rounds [first, last).
void run_rounds(uint32_t v[8], const uint32_t w[64], int first, int last) {
  for (int i = first; i < last; i++) {
    uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
    uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    uint32_t t1 = v[7] + s1 + ch + kRound[i] + w[i];
    uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
    uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    uint32_t t2 = s0 + maj;
    // Shifts from H down so that each variable is read before it is overwritten; D must go into
    // v[4] before C replaces it in v[3].
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
}

}  // namespace

void sha256_rounds(const uint32_t state[8], const uint32_t block[16], int rounds, uint32_t out[8]) {
  uint32_t w[64];
  expand(block, w);
  uint32_t v[8];
  std::memcpy(v, state, sizeof v);
  run_rounds(v, w, 0, rounds);
  std::memcpy(out, v, sizeof v);
}

void sha256_finish_from(const uint32_t chain[8], const uint32_t work[8], const uint32_t block[16],
                        int first, uint32_t out[8]) {
  uint32_t w[64];
  expand(block, w);
  // Working on a copy leaves chain intact until the final sum, so out may be the same array as
  // chain, as in sha256_bytes.
  uint32_t v[8];
  std::memcpy(v, work, sizeof v);
  run_rounds(v, w, first, 64);
  for (int i = 0; i < 8; i++) out[i] = chain[i] + v[i];
}

void sha256_compress(const uint32_t chain[8], const uint32_t block[16], uint32_t out[8]) {
  // At round 0 the working variables equal the chaining value, so chain serves as both.
  sha256_finish_from(chain, chain, block, 0, out);
}

void sha256_bytes(const uint8_t *data, size_t len, uint8_t digest[32]) {
  uint32_t h[8];
  std::memcpy(h, kSha256Init, sizeof h);
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  // Room for the data, the 0x80 byte and the 8-byte length, rounded up to whole blocks: 55 bytes
  // fit in 64, 56 need 128, and an empty input still takes one block.
  size_t total = ((len + 8) / 64 + 1) * 64;
  for (size_t off = 0; off < total; off += 64) {
    uint32_t block[16];
    for (int i = 0; i < 16; i++) {
      uint32_t word = 0;
      for (int b = 0; b < 4; b++) {
        size_t at = off + static_cast<size_t>(i) * 4 + b;
        uint8_t byte = 0;
        // total - 8 is always greater than len, so the 0x80 byte never falls into the length
        // field. The length is big-endian: for 3 bytes, the last byte of the block is 24 and the
        // seven before it are 0.
        if (at < len)
          byte = data[at];
        else if (at == len)
          byte = 0x80;
        else if (at >= total - 8)
          byte = static_cast<uint8_t>(bits >> (8 * (total - 1 - at)));
        word = (word << 8) | byte;
      }
      block[i] = word;
    }
    sha256_compress(h, block, h);
  }
  for (int i = 0; i < 8; i++)
    for (int b = 0; b < 4; b++) digest[i * 4 + b] = static_cast<uint8_t>(h[i] >> (24 - 8 * b));
}

}  // namespace qxemu
