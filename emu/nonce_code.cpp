// Result slot encoding of the emulated chips.
#include "emu/nonce_code.h"

namespace qxemu {

// Packs a nonce into a slot word and back. chip_report subtracts one of these offsets, then
// chip_encode adds kBias and shuffles the bits; chip_decode undoes the shuffle and the bias. The
// sums wrap modulo 2^32, so the entries written as 0u - x act as negative offsets.
const uint32_t kNonceOffset[kNonceOffsets] = {0u,         0u - 0x400000u, 0u - 0x800000u,
                                              0x2800000u, 0x2C00000u,     0x400000u};

namespace {

constexpr uint32_t kBias = 0x800004u;

uint32_t reverse_byte(uint32_t b) {
  uint32_t r = 0;
  for (int i = 0; i < 8; i++)
    if (b & (1u << i)) r |= 0x80u >> i;
  return r;
}

// Bit-reverses each of the three low bytes in place.
uint32_t reverse_low3(uint32_t v) {
  return reverse_byte(v & 0xFF) | reverse_byte((v >> 8) & 0xFF) << 8 |
         reverse_byte((v >> 16) & 0xFF) << 16;
}

}  // namespace

uint32_t chip_decode(uint32_t raw) {
  uint32_t r = reverse_low3(raw >> 8);
  uint32_t out = (r >> 2) | (raw << 24);
  if (r & 1) out |= 0x800000u;
  if (r & 2) out |= 0x400000u;
  return out - kBias;
}

// Base 0 gives v = 0x800004 and r = 0x11, whose reversed byte 0x88 makes the slot word 0x8800;
// chip_decode turns that back into 0.
uint32_t chip_encode(uint32_t base) {
  uint32_t v = base + kBias;
  uint32_t r = (v & 0x3FFFFFu) << 2;
  if (v & 0x800000u) r |= 1;
  if (v & 0x400000u) r |= 2;
  return reverse_low3(r) << 8 | (v >> 24);
}

uint32_t chip_report(uint32_t nonce, int offset) {
  return chip_encode(nonce - kNonceOffset[offset % kNonceOffsets]);
}

}  // namespace qxemu
