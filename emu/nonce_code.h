// How a chip reports a nonce in a result slot: a bit-shuffled base value
// that the miner decodes and then tries at six fixed offsets.
#pragma once
#include <cstdint>

namespace qxemu {

constexpr int kNonceOffsets = 6;

// The offsets the miner adds to a decoded base, in the order it tries them.
extern const uint32_t kNonceOffset[kNonceOffsets];

// The miner's decoding of a slot word into a base value.
uint32_t chip_decode(uint32_t raw);

// The slot word that decodes to `base` (chip_decode is a bijection).
uint32_t chip_encode(uint32_t base);

// The slot word reporting `nonce` through offset number `offset`.
uint32_t chip_report(uint32_t nonce, int offset);

}  // namespace qxemu
