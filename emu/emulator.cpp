// Building the emulator from its configuration.
#include "emu/emulator.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qxemu {

// Builds the one Emulator and hands it out. emulator() creates it on first use from the
// environment variable, while configure() deletes it and builds another from its argument.
// emulator() and find_bridge() do not lock, so their caller must hold emulator_lock(); configure()
// locks by itself and must not be called with the lock held, because std::mutex is not recursive.
const char kConfigVariable[] = "QX_EMU_CONFIG";

namespace {

Emulator *current = nullptr;  // guarded by emulator_lock(); replaced only by configure()

void build(Emulator &emu, const char *text) {
  emu.config_ok = parse_config(text, emu.config, emu.config_error);
  // After a bad text the Emulator stays in place without bridges, so later calls do not parse
  // again and hid_init() reports failure.
  if (!emu.config_ok) {
    std::fprintf(stderr, "qxemu: bad configuration in %s: %s\n", kConfigVariable,
                 emu.config_error.c_str());
    return;
  }
  emu.search.hints = emu.config.hints;
  emu.search.window_start = emu.config.window_start;
  emu.search.window_count = emu.config.window_count;
  emu.search.threads = emu.config.search_threads;
  if (!emu.trace.open(emu.config.trace, emu.config.trace_reports))
    std::fprintf(stderr, "qxemu: cannot open trace file %s\n", emu.config.trace.c_str());
  // The bridges receive pointers to members of emu, so emu must stay at its address while they
  // exist.
  for (const BridgeConfig &b : emu.config.bridges)
    emu.bridges.push_back(std::make_unique<Bridge>(b, &emu.search, &emu.trace));
  TraceLine(&emu.trace, "start").inum("pid", getpid()).num("bridges", emu.bridges.size());
}

}  // namespace

std::mutex &emulator_lock() {
  static std::mutex *lock = new std::mutex;  // never destroyed: used until exit
  return *lock;
}

Emulator &emulator() {
  if (!current) {
    current = new Emulator;
    build(*current, std::getenv(kConfigVariable));
  }
  return *current;
}

bool configure(const char *text, std::string *error) {
  std::lock_guard<std::mutex> hold(emulator_lock());
  delete current;
  current = new Emulator;
  build(*current, text);
  if (error) *error = current->config_error;
  return current->config_ok;
}

Bridge *find_bridge(const std::string &serial) {
  for (auto &b : emulator().bridges)
    if (b->serial() == serial) return b.get();
  return nullptr;
}

}  // namespace qxemu
