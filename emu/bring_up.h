// What a chip needs before it hashes: the writes that bring a chip up
// (a non-zero oscillator word, the configuration registers, the counter
// words and the padding blocks of its two hashes) must hold the values
// the chip protocol gives them. A chip that lacks one, or loses one to a
// later write, stands still.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace qxemu {

using Registers = std::map<uint16_t, std::vector<uint32_t>>;

constexpr uint16_t kOscillatorAddress = 0x6000;

// True when every register that bringing a chip up writes holds its value.
bool brought_up(const Registers &registers);

// One-bits of the 64-bit oscillator word (0 when it was never written).
int oscillator_bits(const Registers &registers);

// True when a write to `addr` can change whether the chip is brought up.
bool bring_up_address(uint16_t addr);

}  // namespace qxemu
