// The emulated chips' own SHA-256: the compression function, resumable
// from any round, so a chip can continue from the state it was given.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qxemu {

extern const uint32_t kSha256Init[8];

// Working variables A..H after `rounds` rounds (0..64) of one block,
// starting from `state`; no feed-forward.
void sha256_rounds(const uint32_t state[8], const uint32_t block[16], int rounds, uint32_t out[8]);

// Rounds `first`..63 from working variables `work` (A..H), then the
// feed-forward with `chain`, giving the new chaining value in `out`.
void sha256_finish_from(const uint32_t chain[8], const uint32_t work[8], const uint32_t block[16],
                        int first, uint32_t out[8]);

// One whole compression: out = chain + rounds 0..63 of block.
void sha256_compress(const uint32_t chain[8], const uint32_t block[16], uint32_t out[8]);

// Digest of a byte string (big-endian digest bytes).
void sha256_bytes(const uint8_t *data, size_t len, uint8_t digest[32]);

}  // namespace qxemu
