// One emulated USB-to-SPI bridge: its working and power-up settings,
// GPIO pins, EEPROM, the SPI transaction engine, and the chip chain on
// its bus. Commands and responses are the bridge's 64-byte reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emu/chain.h"
#include "emu/config.h"
#include "emu/faults.h"

namespace qxemu {

constexpr int kReportBytes = 64;
constexpr int kPins = 9;

struct SpiSettings {
  uint32_t bit_rate = 12000000;
  uint16_t idle_cs = 0x1FF, active_cs = 0x000;
  uint16_t cs_to_data = 0, last_to_cs = 0, between_bytes = 0;
  uint16_t bytes_per_transfer = 4;
  uint8_t mode = 0;
};

struct PinSettings {
  uint8_t designation[kPins] = {};  // 0 GPIO, 1 chip select, 2 dedicated function
  uint16_t output = 0;              // bit i = GPi
  uint16_t direction = 0x1FF;       // bit i = 1: input
  uint8_t other = 0;                // wake-up, interrupt mode, bus release
  uint8_t access = 0;               // NVRAM access control
  uint8_t password[8] = {};
};

class Bridge {
 public:
  Bridge(const BridgeConfig &config, const SearchSettings *search, Trace *trace);
  Bridge(const Bridge &) = delete;
  Bridge &operator=(const Bridge &) = delete;

  // Runs one command report and fills the response report.
  void command(const uint8_t cmd[kReportBytes], uint8_t resp[kReportBytes]);

  const BridgeConfig &config() const { return config_; }
  const std::string &serial() const { return config_.serial; }
  FaultSet &faults() { return faults_; }
  Chain &chain() { return chain_; }
  const SpiSettings &spi() const { return spi_; }
  const PinSettings &pins() const { return pins_; }
  int pin_level(int pin) const;
  bool transfer_active() const { return txn_active_; }
  // The SPI bytes the last command clocked (0 for every other command) and
  // the nanoseconds they take on the wire at the set bit rate (none at a
  // bit rate of 0).
  uint32_t wire_bytes() const { return wire_bytes_; }
  uint64_t wire_ns() const {
    return spi_.bit_rate ? wire_bytes_ * 8000000000ull / spi_.bit_rate : 0;
  }

  bool unplugged = false;  // set by the unplug fault, never cleared

  // The host lost an SPI transfer report (its write or its answer failed):
  // the stream it was sending is broken off, as after a failed or short
  // transfer on the bridge itself.
  void transfer_lost(const char *cause);
  // Until a bus reset after power-up or a broken-off stream, the chain
  // hears nothing and what comes back is noise.
  bool out_of_step() const { return out_of_step_; }

 private:
  using Handler = void (Bridge::*)(const uint8_t *, uint8_t *);
  struct CommandEntry {
    uint8_t code;
    Handler run;
  };
  static const CommandEntry kCommands[];

  void get_status(const uint8_t *cmd, uint8_t *resp);
  void cancel_transfer(const uint8_t *cmd, uint8_t *resp);
  void interrupt_count(const uint8_t *cmd, uint8_t *resp);
  void get_pins(const uint8_t *cmd, uint8_t *resp);
  void set_pins(const uint8_t *cmd, uint8_t *resp);
  void set_gpio(const uint8_t *cmd, uint8_t *resp);
  void get_gpio(const uint8_t *cmd, uint8_t *resp);
  void set_direction(const uint8_t *cmd, uint8_t *resp);
  void get_direction(const uint8_t *cmd, uint8_t *resp);
  void set_spi(const uint8_t *cmd, uint8_t *resp);
  void get_spi(const uint8_t *cmd, uint8_t *resp);
  void spi_transfer(const uint8_t *cmd, uint8_t *resp);
  void read_eeprom(const uint8_t *cmd, uint8_t *resp);
  void write_eeprom(const uint8_t *cmd, uint8_t *resp);
  void set_nvram(const uint8_t *cmd, uint8_t *resp);
  void get_nvram(const uint8_t *cmd, uint8_t *resp);
  void send_password(const uint8_t *cmd, uint8_t *resp);
  void bus_release(const uint8_t *cmd, uint8_t *resp);

  uint8_t clock_byte(uint8_t mosi);
  uint8_t clock_chain(uint8_t mosi);
  uint8_t noise_byte();
  void note_out_of_step();
  bool gp5_drives_reset() const;
  int gp5_wired_level() const;
  uint16_t pin_levels() const;
  void finish_transfer(uint8_t *resp);

  BridgeConfig config_;
  Trace *trace_;
  FaultSet faults_;
  ChipEnv chip_env_;
  Chain chain_;
  SpiSettings spi_, spi_power_up_;
  PinSettings pins_, pins_power_up_;
  uint16_t vid_ = 0x04D8, pid_ = 0x00DE;
  uint8_t power_ = 0x80, current_half_ma_ = 50;
  std::u16string product_, manufacturer_;
  uint8_t eeprom_[256] = {};
  bool txn_active_ = false;
  uint32_t txn_fed_ = 0;
  std::vector<uint8_t> held_;  // two-phase mode: received bytes not yet answered
  uint8_t last_mode_ = 0;      // SPI mode of the last clocked byte
  uint32_t wire_bytes_ = 0;
  // In an SPI mode other than 0 each byte reaches the chain, and comes
  // back, one bit late: the bit each direction carries into the next byte.
  uint8_t carry_in_ = 0, carry_out_ = 0;
  bool out_of_step_ = false;
  bool out_of_step_traced_ = false;  // an "out_of_step" line awaits its "in_step"
  const char *out_of_step_cause_ = "";
  uint32_t noise_ = 0x2545F491;  // generator of what an out-of-step chain answers
};

}  // namespace qxemu
