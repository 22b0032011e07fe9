// Which nonces a finished chip job reports: hint nonces, a window hashed
// nonce by nonce, and optionally a threaded search of the whole range
// while the job runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "emu/job.h"

namespace qxemu {

struct SearchSettings {
  std::vector<uint32_t> hints;
  uint32_t window_start = 0;
  uint64_t window_count = 0;
  int threads = 0;  // > 0: range search of each running job
};

// The hints and window nonces that pass, in ascending order, once each.
std::vector<uint32_t> search_hints_and_window(const ChipJob &job, const SearchSettings &settings);

// A search of all 2^32 nonces of one job in background threads, stopped
// when the chip leaves the job; it reports what it covered by then.
// Owned by its chip; its threads never outlive it.
class RangeSearch {
 public:
  RangeSearch() = default;
  ~RangeSearch();
  RangeSearch(const RangeSearch &) = delete;
  RangeSearch &operator=(const RangeSearch &) = delete;

  // Searches nonces [first, last) (the whole range by default).
  void start(const ChipJob &job, int threads, uint64_t first = 0, uint64_t last = 1ull << 32);
  // True once every thread has covered its part.
  bool done() const { return running_.load() == 0; }
  // Stops the threads and returns the nonces found so far (ascending).
  std::vector<uint32_t> stop();

 private:
  void scan(ChipJob job, uint64_t first, uint64_t last);

  std::atomic<bool> cancel_{false};
  std::atomic<int> running_{0};
  std::vector<std::thread> threads_;
  std::mutex found_lock_;
  std::vector<uint32_t> found_;  // guarded by found_lock_
};

}  // namespace qxemu
