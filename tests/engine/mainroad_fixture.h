// Shared set-up for the tests of the engine's main road (staging, scheduler,
// mining loops, shares): a clean engine state with one pool, a fake device
// driver with one mining thread, and a capture of the log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <time.h>

#include "engine/mining/device.h"
#include "engine/pools/pool.h"
#include "engine/work/work.h"
#include "support/threads.h"

namespace mainroad
{

// The benchmark block's nonce that makes a share of difficulty 1.
constexpr uint32_t benchmark_nonce = 0xef8b187d;

// Collects what the logger writes (its copy to standard error) while it
// lives; every line is wanted, debug included.
class log_capture
{
public:
	log_capture();
	~log_capture();
	log_capture(const log_capture &) = delete;
	log_capture &operator=(const log_capture &) = delete;

	std::string text() const;
	int count(const std::string &needle) const;
	bool contains(const std::string &needle) const
	{
		return count(needle) > 0;
	}
	// Waits until the text shows up (times times), at most timeout_ms.
	bool wait_for(const std::string &needle, int timeout_ms = 5000, int times = 1) const;

private:
	int saved_stderr = -1;
	FILE *file = nullptr;
};

// A device driver of the queued kind whose scan runs the test's code. Its
// records are the test's; the engine reaches it through dev and thr.
struct fake_driver {
	fake_driver();
	~fake_driver();
	fake_driver(const fake_driver &) = delete;
	fake_driver &operator=(const fake_driver &) = delete;

	struct device_drv drv;
	struct qxpu_info dev;
	struct thr_info thr;
	struct thr_info *thr_list[2];

	std::function<int64_t(struct thr_info *)> scan; // default: returns 0
	// The one-work-at-a-time scan (work, largest nonce); default: returns 0.
	std::function<int64_t(struct thr_info *, struct work *, int64_t)> sole_scan;
	uint64_t nonce_range = 0xffffffff; // can_limit_work answer
	bool prepare_result = true;
	bool init_result = true;
	bool full_after_one = true; // queue_full answer
	std::atomic<int> scans{0}, flushes{0}, enables{0}, shutdowns{0}, hw_errors{0};
};

// Resets the engine's globals to a clean start with one enabled pool that
// is current, and one mining thread on a fake device.
class MainroadTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// A work of the pool staged at second staged_sec (0: now).
	struct work *new_work(time_t staged_sec = 0, int roll_time = 0, bool clone = false);
	// A work holding the built-in benchmark block, taken by the mining thread.
	struct work *benchmark_work();
	// A second pool; total_pools grows.
	struct pool *add_test_pool(const char *url);
	// Staged items in table order.
	std::string staged_ids() const;
	void clear_staged();
	// Opens a share log in a temporary file; share_log_text reads it back.
	void open_share_log();
	std::string share_log_text() const;

	struct pool *pool = nullptr;
	fake_driver *fake = nullptr;
	log_capture *log = nullptr;
	struct thr_info *mining_records[1];
};

// The seconds of the engine's clock (time() may lag it by a tick).
time_t now_sec();

// Runs body on a thread of its own and joins it within timeout_ms; false
// when it did not end in time (the thread is then left running).
bool run_bounded(const std::function<void()> &body, int timeout_ms = 5000);

} // namespace mainroad
