// The chip model. A job write that carries all job words becomes the
// chip's queued job. On a switch the running job is finished and
// searched, its nonces go into the slot ring, the job word toggles and the
// queued job runs; it also stays queued, so a chip that finishes it before
// the next job write runs it once more. A
// chip switches on every k-th job write or on the first job write T ms
// after the last switch, or, on real time, whenever it has hashed 2^32
// nonces at its rate, which follows the one-bits of its oscillator word.
// A run of the same queued job again, with no job written meanwhile,
// repeats the last run exactly: the same results land in the same slots,
// so a host sees nothing new from it, unless the bridge's chips post a
// re-run's results into other slots. On real time a chip posts a job's
// results at its end or, posting when found, each as its search passes
// it, and its job time may drift about its start value.
// A chip that is not brought up, or is dead, stands still: no switch, no
// toggle, no report, and no progress on its job.
#include "emu/chip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

#include "emu/faults.h"
#include "emu/nonce_code.h"
#include "emu/trace.h"

namespace qxemu {

namespace {

// However fast a time scale makes it, a job takes this long, so that a
// chip never switches more often than a host could follow.
constexpr double kMinJobSeconds = 0.001;
constexpr double kNoncesPerJob = 4294967296.0;

}  // namespace

Chip::Chip(int position, const ChipEnv *env)
    : position_(position),
      env_(env),
      last_switch_(std::chrono::steady_clock::now()),
      advanced_(last_switch_),
      up_since_(last_switch_) {}

void Chip::reply(uint8_t out[kReplyBytes]) {
  advance();
  TraceLine(env_->trace, "reply", env_->bridge).inum("chip", position_).num("jobword", job_word_);
  for (int i = 0; i <= kResultSlots; i++) {
    uint32_t w = i < kResultSlots ? slots_[i] : job_word_;
    for (int b = 0; b < 4; b++) out[i * 4 + b] = static_cast<uint8_t>(w >> (8 * b));
  }
}

void Chip::write(uint16_t addr, const uint32_t *words, int count) {
  advance();
  TraceLine(env_->trace, "write", env_->bridge)
      .inum("chip", position_)
      .num("addr", addr)
      .words("words", words, static_cast<size_t>(count))
      .flag("present", true);
  registers_[addr].assign(words, words + count);
  if (bring_up_address(addr)) registers_changed();
  if (addr == kJobAddress && count >= kJobWords) job_written(words);
}

void Chip::registers_changed() {
  bool ready = qxemu::brought_up(registers_);
  if (ready != ready_)
    TraceLine(env_->trace, "ready", env_->bridge)
        .inum("chip", position_)
        .flag("ready", ready)
        .inum("osc_bits", oscillator_bits(registers_));
  if (ready && !ready_) up_since_ = std::chrono::steady_clock::now();
  ready_ = ready;
  if (env_->real_time && ready_ && !dead_ && have_queued_ && !have_running_) switch_job();
}

void Chip::job_written(const uint32_t *words) {
  queued_ = job_from_words(words);
  have_queued_ = true;
  queued_fresh_ = true;
  job_writes_++;
  forget_posts_of_jobs_left();
  if (!dead_ && env_->faults && env_->faults->hit(FaultKind::dead_chip, position_)) {
    dead_ = true;
    if (range_) range_->stop();
  }
  if (dead_ || !ready_) return;
  if (env_->real_time) {
    if (!have_running_) switch_job();
    return;
  }
  ready_job_writes_++;
  if (switch_due()) switch_job();
}

bool Chip::switch_due() {
  if (env_->switch_ms <= 0)
    return ready_job_writes_ % static_cast<uint64_t>(env_->switch_every) == 0;
  auto now = std::chrono::steady_clock::now();
  return now - last_switch_ >= std::chrono::milliseconds(env_->switch_ms);
}

double Chip::job_seconds() const {
  auto since = std::chrono::steady_clock::now() - up_since_;
  return job_seconds_at(std::chrono::duration<double>(since).count());
}

double Chip::job_seconds_at(double since_up) const {
  int bits = oscillator_bits(registers_);
  double rate = env_->hash_rate * bits / kReferenceOscillatorBits;
  if (rate <= 0.0) return 1e300;
  double drift =
      1.0 + env_->drift * std::sin(2.0 * std::numbers::pi * since_up / env_->drift_period_s);
  return std::max(kNoncesPerJob / rate * env_->time_scale * drift, kMinJobSeconds);
}

// Hashing time passes only while the chip is brought up and has a job. A
// drifting job time is followed in steps short against its period.
void Chip::advance() {
  auto now = std::chrono::steady_clock::now();
  auto from = advanced_;
  advanced_ = now;
  if (!env_->real_time || !ready_ || dead_ || !have_running_) return;
  double at = std::chrono::duration<double>(from - up_since_).count();
  double left = std::chrono::duration<double>(now - from).count();
  double longest = env_->drift > 0.0 ? env_->drift_period_s / 64.0 : left;
  while (left > 0.0) {
    double step = std::min(left, longest);
    double per_second = 1.0 / job_seconds_at(at + step / 2.0);
    double gain = step * per_second;
    if (done_ + gain < 1.0) {
      run_until(done_ + gain);
      at += step;
      left -= step;
      continue;
    }
    double to_end = (1.0 - done_) / per_second;
    run_until(1.0);
    done_ = 0.0;
    switch_job(at + to_end);
    at += to_end;
    left -= to_end;
  }
}

// The running job's search has got `done` of the way through its nonces:
// posting when found, those it has passed go into their slots now.
void Chip::run_until(double done) {
  done_ = done;
  while (run_posted_ < run_found_.size() && run_found_[run_posted_] < done * kNoncesPerJob)
    report(run_found_[run_posted_++], true, running_);
}

std::vector<uint32_t> Chip::search_finished(const ChipJob &finished) {
  // A job run again finds what it found before: search it once.
  if (!have_cache_ || std::memcmp(&cached_job_, &finished, sizeof finished) != 0) {
    cached_found_ = search_hints_and_window(finished, *env_->search);
    cached_job_ = finished;
    have_cache_ = true;
  }
  std::vector<uint32_t> found = cached_found_;
  if (range_) {
    for (uint32_t n : range_->stop()) found.push_back(n);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
  }
  return found;
}

void Chip::switch_job(double since_up) {
  last_switch_ = std::chrono::steady_clock::now();
  bool had_job = have_running_;
  bool repeat = had_job && running_repeat_;
  bool posts_again = !repeat || env_->rerun_other_slots;
  bool fresh = queued_fresh_;
  ChipJob finished = running_;
  std::vector<uint32_t> found;
  if (had_job && posts_again && !env_->post_when_found) found = search_finished(finished);
  size_t found_count = !posts_again            ? last_reports_.size()
                       : env_->post_when_found ? run_found_.size()
                                               : found.size();
  running_ = queued_;
  have_running_ = true;
  if (!had_job) done_ = 0.0;
  // A run that starts without a job written since the last switch repeats
  // the last run: it finds what that run found.
  running_repeat_ = had_job && !queued_fresh_;
  queued_fresh_ = false;
  job_word_ = ~job_word_;
  if (env_->search->threads > 0) {
    if (!range_) range_ = std::make_unique<RangeSearch>();
    range_->start(running_, env_->search->threads);
  }

  {
    TraceLine line(env_->trace, "switch", env_->bridge);
    line.inum("chip", position_).num("jobword", job_word_);
    if (had_job) {
      uint32_t words[kJobWords];
      job_to_words(finished, words);
      line.words("finished", words, kJobWords);
    } else {
      line.null("finished");
    }
    line.num("found", found_count).flag("repeat", repeat).flag("fresh", fresh);
    if (env_->real_time)
      line.real("job_s", since_up < 0.0 ? job_seconds() : job_seconds_at(since_up));
  }
  if (had_job) post_finished(finished, repeat, found);
  start_run();
}

// What a run posts when it ends: at the end, its nonces; a repeat that
// posts nothing new leaves the slots as the run before it left them.
void Chip::post_finished(const ChipJob &finished, bool repeat, const std::vector<uint32_t> &found) {
  if (repeat && !env_->rerun_other_slots) {
    for (auto [slot, raw] : last_reports_) slots_[slot] = raw;
    return;
  }
  if (!env_->post_when_found) {
    last_reports_.clear();
    for (uint32_t n : found) report(n, true, finished);
  }
  if (env_->faults && env_->faults->hit(FaultKind::invalid_nonce))
    report(invalid_nonce(finished), false, finished);
}

// Posting when found: the nonces the new run will post as it goes.
void Chip::start_run() {
  run_found_.clear();
  run_posted_ = 0;
  if (!env_->post_when_found || (running_repeat_ && !env_->rerun_other_slots)) return;
  last_reports_.clear();
  run_found_ = search_finished(running_);
}

// A nonce is a re-find while the chip holds the job it posted it for, run
// again or written again; a job the chip has let go and is written later
// is a new one (the host's work of another copy of the same header).
void Chip::forget_posts_of_jobs_left() {
  uint32_t running[kJobWords], queued[kJobWords];
  job_to_words(running_, running);
  job_to_words(queued_, queued);
  for (auto it = posted_.begin(); it != posted_.end();) {
    bool held = std::equal(running, running + kJobWords, it->begin()) ||
                std::equal(queued, queued + kJobWords, it->begin());
    it = held ? std::next(it) : posted_.erase(it);
  }
}

// A value that fails the hash test at every offset the miner tries.
uint32_t Chip::invalid_nonce(const ChipJob &job) {
  for (;;) {
    uint32_t base = invalid_seed_ ^ job.ntime;
    invalid_seed_ = invalid_seed_ * 1103515245u + 12345u;
    bool passes = false;
    for (int k = 0; k < kNonceOffsets; k++)
      passes = passes || job_nonce_passes(job, base + kNonceOffset[k]);
    if (!passes) return base;
  }
}

void Chip::report(uint32_t nonce, bool valid, const ChipJob &job) {
  int offset = valid ? next_offset_ : 0;
  uint32_t raw = valid ? chip_report(nonce, offset) : chip_encode(nonce);
  if (valid) next_offset_ = (next_offset_ + 1) % kNonceOffsets;
  int slot = next_slot_;
  slots_[slot] = raw;
  last_reports_.emplace_back(slot, raw);
  next_slot_ = (next_slot_ + 1) % kResultSlots;
  if (!env_->trace || !env_->trace->enabled()) return;
  uint32_t words[kJobWords];
  job_to_words(job, words);
  bool refind = false;
  if (valid) {
    std::vector<uint32_t> key(words, words + kJobWords);
    key.push_back(nonce);
    refind = !posted_.insert(std::move(key)).second;
  }
  TraceLine(env_->trace, "nonce", env_->bridge)
      .inum("chip", position_)
      .num("nonce", nonce)
      .num("raw", raw)
      .inum("offset", offset)
      .inum("slot", slot)
      .flag("valid", valid)
      .words("job", words, kJobWords)
      .flag("refind", refind);
}

}  // namespace qxemu
