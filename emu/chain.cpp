// Stream parser of the chip chain: 0x04 break, 0x05 next position, write
// commands 0xE0|(words-1) addr-high addr-low and bit-reversed data.
#include "emu/chain.h"

#include "emu/trace.h"

namespace qxemu {

namespace {

// Mirrors the byte: 0x06 becomes 0x60.
uint8_t reverse_bits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++)
    if (b & (1u << i)) r = static_cast<uint8_t>(r | (0x80u >> i));
  return r;
}

}  // namespace

Chain::Chain(int chips, Absent absent, const ChipEnv *env) : absent_(absent), env_(env) {
  for (int i = 0; i < chips; i++) chips_.push_back(std::make_unique<Chip>(i, env));
}

// Only the parser restarts; chips keep their registers and jobs. The stale address and counts are
// set again before use.
void Chain::reset() {
  state_ = State::command;
  position_ = 0;
  replying_ = false;
}

uint8_t Chain::clock(uint8_t mosi) {
  switch (state_) {
    case State::command:
      if (mosi == 0x04)
        position_ = 0;
      else if (mosi == 0x05)
        position_++;
      else if (mosi >= 0xE0) {
        // 0xE0 gives 1 word and 0xFF gives 32, the 128 bytes data_ can hold.
        words_ = (mosi & 0x1F) + 1;
        state_ = State::addr_high;
      }
      return mosi;
    case State::addr_high:
      addr_ = static_cast<uint16_t>(mosi << 8);
      state_ = State::addr_low;
      return mosi;
    case State::addr_low: {
      addr_ = static_cast<uint16_t>(addr_ | mosi);
      state_ = State::data;
      data_at_ = 0;
      // position_ may run past the last chip, which yields no target. The reply is captured before
      // any data arrives, so it shows the chip's results from before this write takes effect.
      Chip *target = chip(position_ < chips_.size() ? static_cast<int>(position_) : -1);
      replying_ = target && addr_ == kJobAddress;
      if (replying_) target->reply(reply_);
      return mosi;
    }
    case State::data:
      return data_byte(mosi);
  }
  return mosi;
}

uint8_t Chain::data_byte(uint8_t mosi) {
  int at = data_at_;
  data_[data_at_++] = reverse_bits(mosi);
  uint8_t miso = mosi;
  bool present = position_ < chips_.size();
  // The reply covers the first 68 data bytes; later ones echo MOSI.
  if (replying_ && at < kReplyBytes)
    miso = reply_[at];
  else if (!present && absent_ == Absent::zero)
    miso = 0x00;
  else if (!present && absent_ == Absent::ones)
    miso = 0xFF;
  // position_ stays, so the next write reaches the same chip unless a 0x04 or 0x05 comes first.
  if (data_at_ == words_ * 4) {
    commit();
    state_ = State::command;
    replying_ = false;
  }
  return miso;
}

void Chain::commit() {
  // Wire bytes 83 56 9A C7 are stored reversed as C1 6A 59 E3 and form 0xE3596AC1.
  uint32_t words[32];
  for (int i = 0; i < words_; i++)
    words[i] = static_cast<uint32_t>(data_[4 * i]) | static_cast<uint32_t>(data_[4 * i + 1]) << 8 |
               static_cast<uint32_t>(data_[4 * i + 2]) << 16 |
               static_cast<uint32_t>(data_[4 * i + 3]) << 24;
  // A write past the chain's end is only traced.
  if (position_ < chips_.size()) {
    chips_[position_]->write(addr_, words, words_);
    return;
  }
  TraceLine(env_->trace, "write", env_->bridge)
      .num("chip", position_)
      .num("addr", addr_)
      .words("words", words, static_cast<size_t>(words_))
      .flag("present", false);
}

}  // namespace qxemu
