// The register values a chip must hold before it hashes, as the chip
// protocol writes them when it brings a chip up.
#include "emu/bring_up.h"

#include <bit>
#include <cstddef>

namespace qxemu {

namespace {

constexpr uint32_t kEnabled = 0xE3596AC1;  // c1 6a 59 e3, low byte first
constexpr uint16_t kConfigBase = 0x7000, kConfigStep = 32;
constexpr int kConfigRegisters = 12;
constexpr bool kConfigEnabled[kConfigRegisters] = {false, false, false, false, true,  false,
                                                   true,  false, false, false, false, false};
// Registers 0 and 5 are not written when a chip is brought up.
constexpr bool kConfigChecked[kConfigRegisters] = {false, true, true, true, true, false,
                                                   true,  true, true, true, true, true};

struct Block {
  uint16_t addr;
  std::vector<uint32_t> words;
};

const Block kBlocks[] = {
    {0x0100, {0x08044040, 0x05041606, 0x0F403E3D, 0x03020400}},
    {0x1000, {0, 0, 0, 0xFFFFFFFF, 0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00000280}},
    {0x1400, {0, 0, 0, 0xFFFFFFFF, 0x80000000, 0, 0, 0}},
    {0x1900, {0x80000000, 0, 0, 0, 0, 0, 0, 0x00000100}},
};

const std::vector<uint32_t> *find(const Registers &registers, uint16_t addr) {
  auto it = registers.find(addr);
  return it == registers.end() ? nullptr : &it->second;
}

// A register never written holds zero, the value of a disabled one.
uint32_t config_value(const Registers &registers, int r) {
  const std::vector<uint32_t> *words = find(registers, kConfigBase + kConfigStep * r);
  return words && !words->empty() ? (*words)[0] : 0;
}

}  // namespace

int oscillator_bits(const Registers &registers) {
  const std::vector<uint32_t> *words = find(registers, kOscillatorAddress);
  if (!words) return 0;
  int bits = 0;
  for (std::size_t i = 0; i < words->size() && i < 2; i++) bits += std::popcount((*words)[i]);
  return bits;
}

bool brought_up(const Registers &registers) {
  if (oscillator_bits(registers) == 0) return false;
  for (int r = 0; r < kConfigRegisters; r++)
    if (kConfigChecked[r] && config_value(registers, r) != (kConfigEnabled[r] ? kEnabled : 0))
      return false;
  for (const Block &b : kBlocks) {
    const std::vector<uint32_t> *words = find(registers, b.addr);
    if (!words || *words != b.words) return false;
  }
  return true;
}

bool bring_up_address(uint16_t addr) {
  if (addr == kOscillatorAddress) return true;
  if (addr >= kConfigBase && addr < kConfigBase + kConfigStep * kConfigRegisters) return true;
  for (const Block &b : kBlocks)
    if (addr == b.addr) return true;
  return false;
}

}  // namespace qxemu
