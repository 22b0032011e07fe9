// The chip model. A job write that carries all job words becomes the
// chip's queued job; on a switch (every k-th job write, or the first job
// write T ms after the last switch) the running job is finished and
// searched, its nonces go into the slot ring, and the queued job runs.
#include "emu/chip.h"

#include <algorithm>

#include "emu/faults.h"
#include "emu/nonce_code.h"
#include "emu/trace.h"

namespace qxemu {

Chip::Chip(int position, const ChipEnv *env)
    : position_(position), env_(env), last_switch_(std::chrono::steady_clock::now()) {}

void Chip::reply(uint8_t out[kReplyBytes]) const {
  for (int i = 0; i <= kResultSlots; i++) {
    uint32_t w = i < kResultSlots ? slots_[i] : job_word_;
    for (int b = 0; b < 4; b++) out[i * 4 + b] = static_cast<uint8_t>(w >> (8 * b));
  }
}

void Chip::write(uint16_t addr, const uint32_t *words, int count) {
  TraceLine(env_->trace, "write", env_->bridge)
      .inum("chip", position_)
      .num("addr", addr)
      .words("words", words, static_cast<size_t>(count))
      .flag("present", true);
  registers_[addr].assign(words, words + count);
  if (addr == kJobAddress && count >= kJobWords) job_written(words);
}

void Chip::job_written(const uint32_t *words) {
  queued_ = job_from_words(words);
  have_queued_ = true;
  job_writes_++;
  if (!dead_ && env_->faults && env_->faults->hit(FaultKind::dead_chip, position_)) {
    dead_ = true;
    if (range_) range_->stop();
  }
  if (!dead_ && switch_due()) switch_job();
}

bool Chip::switch_due() {
  if (env_->switch_ms <= 0) return job_writes_ % static_cast<uint64_t>(env_->switch_every) == 0;
  auto now = std::chrono::steady_clock::now();
  return now - last_switch_ >= std::chrono::milliseconds(env_->switch_ms);
}

void Chip::switch_job() {
  last_switch_ = std::chrono::steady_clock::now();
  bool had_job = have_running_;
  ChipJob finished = running_;
  running_ = queued_;
  have_running_ = true;
  job_word_ = ~job_word_;

  std::vector<uint32_t> found;
  if (had_job) {
    found = search_hints_and_window(finished, *env_->search);
    if (range_) {
      for (uint32_t n : range_->stop()) found.push_back(n);
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    }
  }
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
    line.num("found", found.size());
  }
  for (uint32_t n : found) report(n, true);
  if (had_job && env_->faults && env_->faults->hit(FaultKind::invalid_nonce))
    report(invalid_nonce(finished), false);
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

void Chip::report(uint32_t nonce, bool valid) {
  int offset = valid ? next_offset_ : 0;
  uint32_t raw = valid ? chip_report(nonce, offset) : chip_encode(nonce);
  if (valid) next_offset_ = (next_offset_ + 1) % kNonceOffsets;
  int slot = next_slot_;
  slots_[slot] = raw;
  next_slot_ = (next_slot_ + 1) % kResultSlots;
  TraceLine(env_->trace, "nonce", env_->bridge)
      .inum("chip", position_)
      .num("nonce", nonce)
      .num("raw", raw)
      .inum("offset", offset)
      .inum("slot", slot)
      .flag("valid", valid);
}

}  // namespace qxemu
