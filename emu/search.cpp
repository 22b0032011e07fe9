// Nonce search of the emulated chips.
#include "emu/search.h"

#include <algorithm>

namespace qxemu {

// Finds the passing nonces of a job, either at once from hints and a window or in background
// threads. RangeSearch::start splits its range among threads running scan, which add hits to
// found_ under the lock; stop raises cancel_, joins the threads and hands over the sorted hits.
// start calls stop first, so hits not collected by then are dropped.
std::vector<uint32_t> search_hints_and_window(const ChipJob &job, const SearchSettings &settings) {
  std::vector<uint32_t> found;
  for (uint32_t nonce : settings.hints)
    if (job_nonce_passes(job, nonce)) found.push_back(nonce);
  for (uint64_t i = 0; i < settings.window_count; i++) {
    uint32_t nonce = static_cast<uint32_t>(settings.window_start + i);
    if (job_nonce_passes(job, nonce)) found.push_back(nonce);
  }
  // unique removes only neighbouring duplicates, so the sort must come first. A hint that also
  // lies in the window is found twice.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

RangeSearch::~RangeSearch() { stop(); }

void RangeSearch::start(const ChipJob &job, int threads, uint64_t first, uint64_t last) {
  stop();
  cancel_ = false;
  found_.clear();
  const uint64_t span = last > first ? last - first : 0;
  // Set before the threads exist, because each scan subtracts one as it ends.
  running_ = threads;
  for (int i = 0; i < threads; i++)
    threads_.emplace_back(&RangeSearch::scan, this, job, first + span * i / threads,
                          first + span * (i + 1) / threads);
}

void RangeSearch::scan(ChipJob job, uint64_t first, uint64_t last) {
  for (uint64_t n = first; n < last; n++) {
    // The flag is read once per 4096 nonces, which bounds how long stop waits in join.
    if ((n & 0xFFF) == 0 && cancel_.load(std::memory_order_relaxed)) break;
    if (job_nonce_passes(job, static_cast<uint32_t>(n))) {
      std::lock_guard<std::mutex> hold(found_lock_);
      found_.push_back(static_cast<uint32_t>(n));
    }
  }
  running_--;
}

std::vector<uint32_t> RangeSearch::stop() {
  cancel_ = true;
  for (std::thread &t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> hold(found_lock_);
  std::vector<uint32_t> found;
  found.swap(found_);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace qxemu
