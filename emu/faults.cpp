// Fault counting: "from N" fires on the N-th event and after, "every N"
// on each N-th; "count" caps the firings.
#include "emu/faults.h"

#include "emu/trace.h"

namespace qxemu {

FaultSet::FaultSet(const std::vector<FaultSetting> &settings, Trace *trace,
                   const std::string *bridge)
    : trace_(trace), bridge_(bridge) {
  for (const FaultSetting &s : settings) faults_.push_back(Live{s});
}

bool FaultSet::hit(FaultKind kind, int chip, bool can_fire) {
  bool fired = false;
  for (Live &f : faults_) {
    if (f.setting.kind != kind || (kind == FaultKind::dead_chip && f.setting.chip != chip))
      continue;
    f.seen++;
    bool due = f.setting.every ? f.seen % f.setting.n == 0 : f.seen >= f.setting.n;
    if (!can_fire || !due || (f.setting.limit && f.fired >= f.setting.limit)) continue;
    f.fired++;
    fired = true;
    TraceLine line(trace_, "fault", bridge_);
    line.str("kind", fault_kind_name(kind)).num("n", f.seen);
    if (kind == FaultKind::dead_chip) line.inum("chip", chip);
  }
  return fired;
}

}  // namespace qxemu
