// The bridge's commands at the byte positions of its reports, and its SPI
// engine: a transaction of "bytes per transfer" bytes, fed by one or more
// transfer commands, with chip select active while it runs.
#include "emu/bridge.h"

#include <algorithm>
#include <cstring>

#include "emu/trace.h"

namespace qxemu {

namespace {

// These go in byte 1 of a response. command() zeroes the report first, so a handler that leaves
// that byte alone reports success.
constexpr uint8_t kOk = 0x00, kBusUnavailable = 0xF7, kBusy = 0xF8, kRejected = 0xFF;
constexpr uint8_t kEngineDone = 0x10, kEngineStarted = 0x20, kEngineData = 0x30;
// A 64-byte report less its four header bytes.
constexpr int kMaxPiece = 60;
// The fastest SPI clock the bridge runs; a faster one is refused.
constexpr uint32_t kMaxBitRate = 12000000;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened to 32 bits before the shift, so a set top bit never lands in the sign
// bit of an int.
uint32_t get32(const uint8_t *p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
// Nine-bit pin masks: GP0..GP7 in the first byte, GP8 in bit 0 of the second.
uint16_t get9(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] & 1) << 8); }
void put9(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8 & 1);
}

// Fields start after the four header bytes, at the offsets decode_spi reads, so a settings report
// can be sent back unchanged.
void encode_spi(const SpiSettings &s, uint8_t *r) {
  put32(r + 4, s.bit_rate);
  put9(r + 8, s.idle_cs);
  put9(r + 10, s.active_cs);
  put16(r + 12, s.cs_to_data);
  put16(r + 14, s.last_to_cs);
  put16(r + 16, s.between_bytes);
  put16(r + 18, s.bytes_per_transfer);
  r[20] = s.mode;
}

// Only the low two bits of the mode byte count, which keeps the mode within 0 to 3.
SpiSettings decode_spi(const uint8_t *c) {
  SpiSettings s;
  s.bit_rate = get32(c + 4);
  s.idle_cs = get9(c + 8);
  s.active_cs = get9(c + 10);
  s.cs_to_data = get16(c + 12);
  s.last_to_cs = get16(c + 14);
  s.between_bytes = get16(c + 16);
  s.bytes_per_transfer = get16(c + 18);
  s.mode = c[20] & 3;
  return s;
}

// The password is not copied into the response.
void encode_pins(const PinSettings &s, uint8_t *r) {
  std::memcpy(r + 4, s.designation, kPins);
  put9(r + 13, s.output);
  put9(r + 15, s.direction);
  r[17] = s.other;
  r[18] = s.access;
}

PinSettings decode_pins(const uint8_t *c) {
  PinSettings s;
  for (int i = 0; i < kPins; i++) s.designation[i] = c[4 + i] & 3;
  s.output = get9(c + 13);
  s.direction = get9(c + 15);
  s.other = c[17];
  s.access = c[18];
  // The password is taken only with this access value. Otherwise it stays zero, and since callers
  // replace the whole struct, an earlier password is dropped.
  if (s.access == 0x40) std::memcpy(s.password, c + 19, sizeof s.password);
  return s;
}

std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// At 29 characters the text takes 58 bytes from offset 6 and exactly fills the 64-byte report. The
// length byte counts the two header bytes as well: three characters give 8.
void encode_name(const std::u16string &name, uint8_t *r) {
  size_t chars = std::min<size_t>(name.size(), 29);
  r[4] = static_cast<uint8_t>(2 * chars + 2);
  r[5] = 0x03;
  for (size_t i = 0; i < chars; i++) put16(r + 6 + 2 * i, name[i]);
}

// Hosts differ on whether the length counts the two header bytes, so take
// what the length allows and drop trailing NUL characters.
std::u16string decode_name(const uint8_t *c) {
  // The cap keeps the reads from offset 6 inside the 64-byte report.
  size_t bytes = std::min<size_t>(c[4], 58);
  std::u16string name;
  // An odd last byte is ignored. A length of 8 for a three-character name reads four units here,
  // and the loop below drops the fourth if it is NUL.
  for (size_t i = 0; i + 2 <= bytes; i += 2) name += static_cast<char16_t>(get16(c + 6 + i));
  while (!name.empty() && name.back() == 0) name.pop_back();
  return name;
}

}  // namespace

const Bridge::CommandEntry Bridge::kCommands[] = {
    {0x10, &Bridge::get_status},      {0x11, &Bridge::cancel_transfer},
    {0x12, &Bridge::interrupt_count}, {0x20, &Bridge::get_pins},
    {0x21, &Bridge::set_pins},        {0x30, &Bridge::set_gpio},
    {0x31, &Bridge::get_gpio},        {0x32, &Bridge::set_direction},
    {0x33, &Bridge::get_direction},   {0x40, &Bridge::set_spi},
    {0x41, &Bridge::get_spi},         {0x42, &Bridge::spi_transfer},
    {0x50, &Bridge::read_eeprom},     {0x51, &Bridge::write_eeprom},
    {0x60, &Bridge::set_nvram},       {0x61, &Bridge::get_nvram},
    {0x70, &Bridge::send_password},   {0x80, &Bridge::bus_release},
};

// The initializers depend on the order of the members in the class: faults_ and chip_env_ point
// into config_, and chain_ is given the address of chip_env_. Reordering the members would hand
// out addresses of objects not yet built.
Bridge::Bridge(const BridgeConfig &config, const SearchSettings *search, Trace *trace)
    : config_(config),
      trace_(trace),
      faults_(config_.faults, trace, &config_.serial),
      chip_env_{config_.switch_every,
                config_.switch_ms,
                config_.switching == Switching::real_time,
                config_.hash_rate,
                config_.time_scale,
                config_.posting == Posting::when_found,
                config_.drift,
                config_.drift_period_s,
                config_.rerun == Rerun::other_slots,
                search,
                trace,
                &faults_,
                &config_.serial},
      chain_(config_.chips, config_.absent, &chip_env_),
      product_(widen(config_.product)),
      manufacturer_(widen(config_.manufacturer)) {
  // The power-up settings are copied to the working ones only here. A later set_nvram changes the
  // power-up copy and leaves the running bridge as it is.
  spi_ = spi_power_up_;
  pins_ = pins_power_up_;
  // The chips power up with their stream parsers out of step; only the
  // host's first bus reset brings them into step. Traced once the host
  // clocks chain bytes before that reset.
  out_of_step_ = true;
  out_of_step_cause_ = "power_up";
}

// cmd and resp must be separate buffers, because resp is cleared before cmd is read.
void Bridge::command(const uint8_t cmd[kReportBytes], uint8_t resp[kReportBytes]) {
  std::memset(resp, 0, kReportBytes);
  wire_bytes_ = 0;
  resp[0] = cmd[0];
  for (const CommandEntry &entry : kCommands) {
    if (entry.code == cmd[0]) {
      (this->*entry.run)(cmd, resp);
      return;
    }
  }
  resp[1] = kRejected;
  TraceLine(trace_, "unknown", &config_.serial).num("code", cmd[0]);
}

// ---- pins

int Bridge::gp5_wired_level() const {
  // SPI modes 2 and 3 idle the clock high. The mode is that of the last byte clocked, so a new
  // setting shows on GP5 only after a transfer has run with it.
  int idle = last_mode_ >= 2 ? 1 : 0;
  switch (config_.wiring) {
    case Wiring::gp5_low:
      return 0;
    case Wiring::gp5_high:
      return 1;
    case Wiring::gp5_inverted:
      return !idle;
    case Wiring::ok:
      break;
  }
  return idle;
}

int Bridge::pin_level(int pin) const {
  // A chip-select pin follows the mask for the current phase, so its level changes when a
  // transaction opens or ends.
  if (pins_.designation[pin] == 1)
    return ((txn_active_ ? spi_.active_cs : spi_.idle_cs) >> pin) & 1;
  if (pins_.designation[pin] != 0) return 0;
  if (!(pins_.direction >> pin & 1)) return pins_.output >> pin & 1;
  // Undriven inputs float high: the chain is not selected by a GP4 input.
  return pin == 5 ? gp5_wired_level() : 1;
}

uint16_t Bridge::pin_levels() const {
  uint16_t levels = 0;
  for (int i = 0; i < kPins; i++) levels = static_cast<uint16_t>(levels | pin_level(i) << i);
  return levels;
}

// GP5 driven high is the stick's bus reset line.
bool Bridge::gp5_drives_reset() const {
  return pins_.designation[5] == 0 && !(pins_.direction >> 5 & 1) && (pins_.output >> 5 & 1);
}

void Bridge::get_pins(const uint8_t *, uint8_t *resp) { encode_pins(pins_, resp); }

void Bridge::set_pins(const uint8_t *cmd, uint8_t *) { pins_ = decode_pins(cmd); }

// The output bits of all nine pins are stored, but the answer gives actual levels, so an input or
// a chip-select pin may read differently from what was written.
void Bridge::set_gpio(const uint8_t *cmd, uint8_t *resp) {
  pins_.output = get9(cmd + 4);
  put9(resp + 4, pin_levels());
}

void Bridge::get_gpio(const uint8_t *, uint8_t *resp) { put9(resp + 4, pin_levels()); }

void Bridge::set_direction(const uint8_t *cmd, uint8_t *) { pins_.direction = get9(cmd + 4); }

void Bridge::get_direction(const uint8_t *, uint8_t *resp) { put9(resp + 4, pins_.direction); }

// ---- status and small commands

void Bridge::get_status(const uint8_t *, uint8_t *resp) {
  resp[2] = 0x01;
  resp[3] = txn_active_ ? 1 : 0;
}

// Drops the open transaction and any unanswered bytes, so the next transfer counts from zero. The
// chain is not told and keeps its place in the stream.
void Bridge::cancel_transfer(const uint8_t *cmd, uint8_t *resp) {
  txn_active_ = false;
  held_.clear();
  get_status(cmd, resp);
}

void Bridge::interrupt_count(const uint8_t *, uint8_t *resp) { put16(resp + 4, 0); }

// The one-byte address spans exactly the 256 bytes of the array, so no range check is needed.
void Bridge::read_eeprom(const uint8_t *cmd, uint8_t *resp) {
  resp[2] = cmd[1];
  resp[3] = eeprom_[cmd[1]];
}

void Bridge::write_eeprom(const uint8_t *cmd, uint8_t *) { eeprom_[cmd[1]] = cmd[2]; }

void Bridge::send_password(const uint8_t *, uint8_t *) {}

void Bridge::bus_release(const uint8_t *, uint8_t *) {}

// ---- settings

// A bit rate the bridge cannot clock leaves the settings as they were.
static bool refuse_bit_rate(const SpiSettings &s, uint8_t *resp, Trace *trace,
                            const std::string *bridge) {
  if (s.bit_rate <= kMaxBitRate) return false;
  resp[1] = kRejected;
  TraceLine(trace, "refused", bridge).num("bit_rate", s.bit_rate);
  return true;
}

void Bridge::set_spi(const uint8_t *cmd, uint8_t *resp) {
  // spi_transfer subtracts the bytes already fed from the transaction size. Were the size cut from
  // 100 to 10 after 60 bytes, that unsigned difference would wrap.
  if (txn_active_) {
    resp[1] = kBusy;
    return;
  }
  SpiSettings wanted = decode_spi(cmd);
  if (refuse_bit_rate(wanted, resp, trace_, &config_.serial)) return;
  spi_ = wanted;
  encode_spi(spi_, resp);
}

void Bridge::get_spi(const uint8_t *, uint8_t *resp) { encode_spi(spi_, resp); }

void Bridge::set_nvram(const uint8_t *cmd, uint8_t *resp) {
  resp[2] = cmd[1];
  switch (cmd[1]) {
    case 0x10:
      if (!refuse_bit_rate(decode_spi(cmd), resp, trace_, &config_.serial))
        spi_power_up_ = decode_spi(cmd);
      break;
    case 0x20:
      pins_power_up_ = decode_pins(cmd);
      break;
    case 0x30:
      // These fields are written from offset 4 on, but get_nvram returns them at offsets 12, 14,
      // 29 and 30.
      vid_ = get16(cmd + 4);
      pid_ = get16(cmd + 6);
      power_ = cmd[8];
      current_half_ma_ = cmd[9];
      break;
    case 0x40:
      product_ = decode_name(cmd);
      break;
    case 0x50:
      manufacturer_ = decode_name(cmd);
      break;
    default:
      resp[1] = kRejected;
  }
}

void Bridge::get_nvram(const uint8_t *cmd, uint8_t *resp) {
  resp[2] = cmd[1];
  switch (cmd[1]) {
    case 0x10:
      encode_spi(spi_power_up_, resp);
      break;
    case 0x20:
      encode_pins(pins_power_up_, resp);
      break;
    case 0x30:
      put16(resp + 12, vid_);
      put16(resp + 14, pid_);
      resp[29] = power_;
      resp[30] = current_half_ma_;
      break;
    case 0x40:
      encode_name(product_, resp);
      break;
    case 0x50:
      encode_name(manufacturer_, resp);
      break;
    default:
      resp[1] = kRejected;
  }
}

// ---- SPI transfer

uint8_t Bridge::clock_byte(uint8_t mosi) {
  last_mode_ = spi_.mode;
  // Reset is tested before chip select, so while GP5 is driven high no byte reaches the chain's
  // parser, whatever GP4 does. The byte sent comes straight back.
  if (gp5_drives_reset()) {
    chain_.reset();
    // Written only if an "out_of_step" line went before it, so the two lines pair up in the trace.
    if (out_of_step_traced_) TraceLine(trace_, "in_step", &config_.serial);
    out_of_step_ = out_of_step_traced_ = false;
    return mosi;
  }
  // GP4 low selects the chain. With the chain unselected the host reads back its own byte.
  if (pin_level(4) == 0) return clock_chain(mosi);
  return mosi;
}

// The chain samples on the edges of SPI mode 0; in another mode each bit
// reaches it, and comes back, one clock late.
uint8_t Bridge::clock_chain(uint8_t mosi) {
  if (out_of_step_) {
    note_out_of_step();
    return noise_byte();
  }
  if (spi_.mode == 0) return chain_.clock(mosi);
  // From a clear carry, 0x05 is heard as 0x02 and leaves its low bit behind; a following 0x00 is
  // then heard as 0x80.
  uint8_t heard = static_cast<uint8_t>(mosi >> 1 | carry_in_ << 7);
  carry_in_ = mosi & 1;
  uint8_t said = chain_.clock(heard);
  uint8_t back = static_cast<uint8_t>(said >> 1 | carry_out_ << 7);
  carry_out_ = said & 1;
  return back;
}

// A xorshift generator: its state must never be zero, or it would stay zero. The fixed start value
// makes the noise repeat from run to run.
uint8_t Bridge::noise_byte() {
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 17;
  noise_ ^= noise_ << 5;
  return static_cast<uint8_t>(noise_);
}

// The first cause is kept until a bus reset, so a loss before the first reset is still traced as
// "power_up". The pointer is stored, not the text, so callers must pass a string that outlives the
// bridge, such as a literal.
void Bridge::transfer_lost(const char *cause) {
  if (!out_of_step_) out_of_step_cause_ = cause;
  out_of_step_ = true;
  note_out_of_step();
}

void Bridge::note_out_of_step() {
  if (out_of_step_traced_) return;
  TraceLine(trace_, "out_of_step", &config_.serial).str("cause", out_of_step_cause_);
  out_of_step_traced_ = true;
}

void Bridge::finish_transfer(uint8_t *resp) {
  txn_active_ = false;
  // The fault is consulted only when there is a byte to take away. All bytes have been clocked by
  // then; only the reported count shrinks, say from 60 to 59.
  if (resp[2] > 0 && faults_.hit(FaultKind::short_count)) {
    resp[2]--;
    transfer_lost("short_count");
  }
}

void Bridge::spi_transfer(const uint8_t *cmd, uint8_t *resp) {
  // Both faults count every transfer command; busy wins when both are due.
  bool busy = faults_.hit(FaultKind::busy);
  bool unavailable = faults_.hit(FaultKind::bus_unavailable, -1, !busy);
  if (busy || unavailable) {
    resp[1] = busy ? kBusy : kBusUnavailable;
    // A busy report is sent again; a refused one ends the host's transfer.
    if (unavailable) transfer_lost("bus_unavailable");
    return;
  }
  int length = cmd[1];
  uint32_t total = spi_.bytes_per_transfer;
  // Checked before any byte is touched: a longer piece would run past both the command report and
  // miso.
  if (length > kMaxPiece) {
    resp[1] = kRejected;
    return;
  }
  if (total == 0) {
    resp[3] = kEngineDone;
    return;
  }
  // In two-phase mode a command that finds held bytes only collects them. Any data it carries is
  // not clocked, so the host has to send that data again.
  if (config_.transfer == TransferMode::two_phase && !held_.empty()) {
    resp[2] = static_cast<uint8_t>(held_.size());
    std::memcpy(resp + 4, held_.data(), held_.size());
    held_.clear();
    resp[3] = txn_fed_ >= total ? kEngineDone : kEngineData;
    if (txn_fed_ >= total) finish_transfer(resp);
    return;
  }
  if (!txn_active_) {
    txn_active_ = true;
    txn_fed_ = 0;
  }
  // Bytes beyond the transaction size are ignored: with a size of 100 and 60 already fed, a piece
  // of 60 clocks 40.
  uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(length), total - txn_fed_);
  uint8_t miso[kMaxPiece];
  int reset_bytes = 0;
  for (uint32_t i = 0; i < count; i++) {
    // The pins cannot change inside this loop, so the sum ends as either 0 or count.
    reset_bytes += gp5_drives_reset();
    miso[i] = clock_byte(cmd[4 + i]);
  }
  if (reset_bytes) TraceLine(trace_, "reset", &config_.serial).inum("bytes", reset_bytes);
  wire_bytes_ = count;
  txn_fed_ += count;
  bool done = txn_fed_ >= total;
  if (config_.transfer == TransferMode::two_phase) {
    // The transaction stays open even when fully fed, and ends when the next transfer command
    // collects these bytes.
    held_.assign(miso, miso + count);
    resp[3] = kEngineStarted;
    if (held_.empty() && done) finish_transfer(resp);
    return;
  }
  resp[2] = static_cast<uint8_t>(count);
  std::memcpy(resp + 4, miso, count);
  // An empty piece that leaves the transaction unfinished reports it as started, with no data.
  resp[3] = done ? kEngineDone : count ? kEngineData : kEngineStarted;
  // Must come after the count is filled in, since finish_transfer may lower it.
  if (done) finish_transfer(resp);
}

}  // namespace qxemu
