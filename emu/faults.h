// The faults configured for one bridge, each with its own event counter.
#pragma once
#include <string>
#include <vector>

#include "emu/config.h"

namespace qxemu {

class Trace;

class FaultSet {
 public:
  FaultSet(const std::vector<FaultSetting> &settings, Trace *trace, const std::string *bridge);

  // Counts one event for every fault of `kind` (dead_chip: only those of
  // `chip`) and says whether one of them fires on it; a firing is traced.
  // With can_fire false the event is only counted (another fault already
  // decided the answer), so nothing fires, is traced or uses up "count".
  bool hit(FaultKind kind, int chip = -1, bool can_fire = true);

 private:
  struct Live {
    FaultSetting setting;
    uint64_t seen = 0, fired = 0;
    uint64_t draws;  // generator state of a fault with a rate
  };
  static bool due(Live &f);
  std::vector<Live> faults_;
  Trace *trace_;
  const std::string *bridge_;
};

}  // namespace qxemu
