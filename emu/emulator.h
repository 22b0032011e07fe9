// The process-wide emulator: configuration, trace and bridges, built on
// first use from QX_EMU_CONFIG. One mutex guards all of it and every open
// handle; the hidapi functions take it for each call.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/bridge.h"
#include "emu/config.h"
#include "emu/search.h"
#include "emu/trace.h"

namespace qxemu {

extern const char kConfigVariable[];  // "QX_EMU_CONFIG"

struct Emulator {
  Config config;
  bool config_ok = false;
  std::string config_error;
  SearchSettings search;
  Trace trace;
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::wstring last_error = L"Success";  // for hid_error(NULL)
};

// The emulator, built on first call; never destroyed, so bridges and
// search threads stay valid until the process ends.
Emulator &emulator();
std::mutex &emulator_lock();

// Rebuilds the emulator from a configuration text (JSON or file name; an
// empty text gives the defaults). For in-process tests: every handle must
// be closed first. Returns false with the reason when the text is bad.
bool configure(const char *text, std::string *error = nullptr);

// The bridge of the emulator with that serial number, or null.
Bridge *find_bridge(const std::string &serial);

}  // namespace qxemu
