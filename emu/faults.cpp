// Fault counting: "from N" fires on the N-th event and after, "every N"
// on each N-th, "rate" on each event with that probability; "count" caps
// the firings. A rate draws from its own generator on every counted
// event, so one seed gives the same firings run after run whatever other
// faults do.
#include "emu/faults.h"

#include "emu/trace.h"

namespace qxemu {

FaultSet::FaultSet(const std::vector<FaultSetting> &settings, Trace *trace,
                   const std::string *bridge)
    : trace_(trace), bridge_(bridge) {
  for (const FaultSetting &s : settings) faults_.push_back(Live{s, 0, 0, s.seed});
}

// splitmix64: small, fast and the same on every platform.
bool FaultSet::due(Live &f) {
  if (f.setting.rate <= 0.0)
    return f.setting.every ? f.seen % f.setting.n == 0 : f.seen >= f.setting.n;
  uint64_t z = (f.draws += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53 < f.setting.rate;
}

bool FaultSet::hit(FaultKind kind, int chip, bool can_fire) {
  bool fired = false;
  for (Live &f : faults_) {
    if (f.setting.kind != kind || (kind == FaultKind::dead_chip && f.setting.chip != chip))
      continue;
    f.seen++;
    bool fires = due(f);
    if (!can_fire || !fires || (f.setting.limit && f.fired >= f.setting.limit)) continue;
    f.fired++;
    fired = true;
    TraceLine line(trace_, "fault", bridge_);
    line.str("kind", fault_kind_name(kind)).num("n", f.seen);
    if (kind == FaultKind::dead_chip) line.inum("chip", chip);
  }
  return fired;
}

}  // namespace qxemu
