// The chain of chips on the bridge's SPI bus and the stream parser in
// front of it. The parser keeps its place across SPI transactions, so a
// command may be split over any number of transfer pieces; only a bus
// reset brings it back to the start.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "emu/chip.h"
#include "emu/config.h"

namespace qxemu {

class Chain {
 public:
  Chain(int chips, Absent absent, const ChipEnv *env);

  // One byte in on MOSI, the byte that comes back on MISO.
  uint8_t clock(uint8_t mosi);

  // Bus reset: the parser forgets any half-received command and the next
  // command goes to position 0.
  void reset();

  int size() const { return static_cast<int>(chips_.size()); }
  Chip *chip(int position) {
    return position >= 0 && position < size() ? chips_[position].get() : nullptr;
  }

 private:
  enum class State { command, addr_high, addr_low, data };

  uint8_t data_byte(uint8_t mosi);
  void commit();

  std::vector<std::unique_ptr<Chip>> chips_;
  Absent absent_;
  const ChipEnv *env_;
  State state_ = State::command;
  uint64_t position_ = 0;
  int words_ = 0;
  uint16_t addr_ = 0;
  int data_at_ = 0;
  uint8_t data_[128] = {};
  uint8_t reply_[kReplyBytes] = {};
  bool replying_ = false;
};

}  // namespace qxemu
