// One emulated bitfury chip: its registers, its queued and running jobs,
// the job word that toggles on every job switch, and the ring of sixteen
// result slots it reports while its job is being written. A chip hashes
// only once it has been brought up (emu/bring_up.h).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emu/bring_up.h"
#include "emu/job.h"
#include "emu/search.h"

namespace qxemu {

class Trace;
class FaultSet;

constexpr uint16_t kJobAddress = 0x3000;
constexpr int kResultSlots = 16;
constexpr int kReplyBytes = (kResultSlots + 1) * 4;
// The oscillator setting at which a chip runs at its configured hash rate.
constexpr int kReferenceOscillatorBits = 54;

// What every chip of a chain shares: how it switches, how it searches,
// where it traces and which faults apply. Owned by the chain's bridge.
struct ChipEnv {
  int switch_every = 2;
  int switch_ms = 0;
  bool real_time = false;          // switch on time instead of on job writes
  double hash_rate = 2e9;          // real time: nonces per second at the reference setting
  double time_scale = 1.0;         // real time: wall seconds per second of chip time
  bool post_when_found = false;    // real time: nonces posted as the search reaches them
  double drift = 0.0;              // real time: the job time's swing, a fraction
  double drift_period_s = 30.0;    // real time: wall seconds of one swing
  bool rerun_other_slots = false;  // real time: a repeat posts its results again
  const SearchSettings *search = nullptr;
  Trace *trace = nullptr;
  FaultSet *faults = nullptr;
  const std::string *bridge = nullptr;
};

class Chip {
 public:
  Chip(int position, const ChipEnv *env);

  // The bytes the chip drives out while a job write's data goes in:
  // the sixteen slots, then the job word, each little-endian. A chip on
  // real time first catches up with the clock.
  void reply(uint8_t out[kReplyBytes]);

  // A whole write command addressed to this chip (words in host order).
  void write(uint16_t addr, const uint32_t *words, int count);

  uint32_t slot(int i) const { return slots_[i]; }
  const Registers &registers() const { return registers_; }
  bool brought_up() const { return ready_; }
  // Wall seconds one job of 2^32 nonces takes now (real time only), and
  // `since_up` seconds after the chip was brought up.
  double job_seconds() const;
  double job_seconds_at(double since_up) const;

 private:
  void job_written(const uint32_t *words);
  void registers_changed();
  void advance();
  void run_until(double done);
  bool switch_due();
  // `since_up`: the moment of the switch on the chip's own clock, when it
  // is not now.
  void switch_job(double since_up = -1.0);
  void post_finished(const ChipJob &finished, bool repeat, const std::vector<uint32_t> &found);
  void start_run();
  std::vector<uint32_t> search_finished(const ChipJob &finished);
  void report(uint32_t nonce, bool valid, const ChipJob &job);
  void forget_posts_of_jobs_left();
  uint32_t invalid_nonce(const ChipJob &job);

  int position_;
  const ChipEnv *env_;
  Registers registers_;
  ChipJob queued_{}, running_{};
  bool have_queued_ = false, have_running_ = false;
  bool ready_ = false;
  bool queued_fresh_ = false;                           // a job was written since the last switch
  bool running_repeat_ = false;                         // the running job repeats the last run
  std::vector<std::pair<int, uint32_t>> last_reports_;  // (slot, raw) of the last run
  uint32_t job_word_ = 0;
  uint32_t slots_[kResultSlots] = {};
  int next_slot_ = 0, next_offset_ = 0;
  uint64_t job_writes_ = 0, ready_job_writes_ = 0;
  uint32_t invalid_seed_ = 0x5A17C0DE;
  bool dead_ = false;
  std::chrono::steady_clock::time_point last_switch_, advanced_, up_since_;
  double done_ = 0.0;  // real time: share of the running job hashed so far
  // Posting when found: the running job's nonces, ascending, and how many
  // of them its search has reached.
  std::vector<uint32_t> run_found_;
  size_t run_posted_ = 0;
  // Job words and nonce of each valid post of the jobs the chip holds.
  std::set<std::vector<uint32_t>> posted_;
  ChipJob cached_job_{};
  bool have_cache_ = false;
  std::vector<uint32_t> cached_found_;  // hint and window nonces of cached_job_
  std::unique_ptr<RangeSearch> range_;
};

}  // namespace qxemu
