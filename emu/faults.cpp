// Fault counting: "from N" fires on the N-th event and after, "every N"
// on each N-th; "count" caps the firings.
#include "emu/faults.h"

#include "emu/trace.h"

namespace qxemu {

FaultSet::FaultSet(const std::vector<FaultSpec> &specs, Trace *trace, const std::string *bridge)
    : trace_(trace), bridge_(bridge) {
  for (const FaultSpec &s : specs) faults_.push_back(Live{s});
}

bool FaultSet::hit(FaultKind kind, int chip) {
  bool fired = false;
  for (Live &f : faults_) {
    if (f.spec.kind != kind || (kind == FaultKind::dead_chip && f.spec.chip != chip)) continue;
    f.seen++;
    bool due = f.spec.every ? f.seen % f.spec.n == 0 : f.seen >= f.spec.n;
    if (!due || (f.spec.limit && f.fired >= f.spec.limit)) continue;
    f.fired++;
    fired = true;
    TraceLine line(trace_, "fault", bridge_);
    line.str("kind", fault_kind_name(kind)).num("n", f.seen);
    if (kind == FaultKind::dead_chip) line.inum("chip", chip);
  }
  return fired;
}

bool FaultSet::has(FaultKind kind) const {
  for (const Live &f : faults_)
    if (f.spec.kind == kind) return true;
  return false;
}

}  // namespace qxemu
