// Shared set-up for the main-road tests: engine state, fake driver, log capture.
#include "mainroad_fixture.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <unistd.h>

#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/work/scheduler.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"

namespace mainroad
{

// Redirects descriptor 2 itself, so output is caught whichever way it is written to standard
// error. The flush comes before the switch so that text already buffered goes to the old target,
// not into the capture.
log_capture::log_capture()
{
	// A share thread of an earlier capture may still be logging: the
	// settings it reads are written only when they change.
	if (!opt_debug)
		opt_debug = true;
	if (!opt_log_output)
		opt_log_output = true;
	file = tmpfile();
	fflush(stderr);
	saved_stderr = dup(STDERR_FILENO);
	dup2(fileno(file), STDERR_FILENO);
}

// Runs the constructor's steps backwards: buffered text is flushed while descriptor 2 still leads
// to the file, and only then is the old target put back and the file closed.
log_capture::~log_capture()
{
	fflush(stderr);
	dup2(saved_stderr, STDERR_FILENO);
	close(saved_stderr);
	fclose(file);
}

// Everything written to a file so far, read without moving its offset.
static std::string whole_file(FILE *file)
{
	std::string out;
	char buf[4096];
	ssize_t got;
	off_t offset = 0;
	// Descriptor 2 is a duplicate of the capture file's descriptor and shares its offset, so a
	// seeking read would move the place where the next log line lands. The loop stops at end of
	// file or on an error and keeps what it has.
	while ((got = pread(fileno(file), buf, sizeof(buf), offset)) > 0) {
		out.append(buf, (size_t)got);
		offset += got;
	}
	return out;
}

std::string log_capture::text() const
{
	// Lines are written under console_lock: reading them under it orders
	// what a thread did before its line before what the test checks next.
	mutex_guard hold(&console_lock);
	fflush(stderr);
	return whole_file(file);
}

int log_capture::count(const std::string &needle) const
{
	std::string all = text();
	int found = 0;
	// The search resumes one character after each hit, so overlapping matches count: "aa" is found
	// twice in "aaa".
	for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
		found++;
	return found;
}

bool log_capture::wait_for(const std::string &needle, int timeout_ms, int times) const
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	// The log is checked before the clock, so text already present succeeds even with a timeout of
	// 0.
	while (count(needle) < times) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

// The driver operations find their fake through the device record.
static fake_driver *active_fake;

static int64_t fake_queued_scan(struct thr_info *thr)
{
	// Counted before the test's code runs, so a scan function reading scans sees its own call
	// included: 3 during the third.
	active_fake->scans++;
	return active_fake->scan ? active_fake->scan(thr) : 0;
}

static bool fake_queue_full(struct qxpu_info *)
{
	return active_fake->full_after_one;
}

static void fake_flush_work(struct qxpu_info *)
{
	active_fake->flushes++;
}
static void fake_thread_enable(struct thr_info *)
{
	active_fake->enables++;
}
static void fake_thread_shutdown(struct thr_info *)
{
	active_fake->shutdowns++;
}
static void fake_hw_error(struct thr_info *)
{
	active_fake->hw_errors++;
}
static bool fake_thread_init(struct thr_info *)
{
	return active_fake->init_result;
}
static bool fake_prepare_work(struct thr_info *, struct work *)
{
	return active_fake->prepare_result;
}
static uint64_t fake_can_limit_work(struct thr_info *)
{
	return active_fake->nonce_range;
}

static int64_t fake_sole_scan(struct thr_info *thr, struct work *work, int64_t max_nonce)
{
	active_fake->scans++;
	return active_fake->sole_scan ? active_fake->sole_scan(thr, work, max_nonce) : 0;
}

fake_driver::fake_driver()
{
	// The three C records are cleared one by one; a memset over the whole object would wreck its
	// std::function members.
	memset(&drv, 0, sizeof(drv));
	memset(&dev, 0, sizeof(dev));
	memset(&thr, 0, sizeof(thr));
	drv.drv_id = DRIVER_BITFURY;
	drv.driver_name = "fake";
	drv.name = "FAKE";
	drv.hash_work = hash_queued_work;
	drv.queued_scan = fake_queued_scan;
	drv.queue_full = fake_queue_full;
	drv.flush_work = fake_flush_work;
	drv.thread_enable = fake_thread_enable;
	drv.thread_shutdown = fake_thread_shutdown;
	drv.hw_error = fake_hw_error;
	drv.thread_init = fake_thread_init;
	drv.prepare_work = fake_prepare_work;
	drv.can_limit_work = fake_can_limit_work;
	drv.sole_scan = fake_sole_scan;
	dev.drv = &drv;
	dev.threads = 1;
	// Comes after the assignments above so that only operations still null get defaults. The zero
	// queued_max_diff becomes 1.0 here.
	fill_device_drv(&dev);
	// This device never goes through enable_device, which otherwise creates the lock.
	rwlock_init(&dev.queue_lock);
	thr.id = 0;
	thr.qxpu = &dev;
	qxsem_init(&thr.sem);
	thr_list[0] = &thr;
	thr_list[1] = nullptr;
	dev.thr = thr_list;
	// The operations reach their fake through this one pointer, so only one fake_driver can be in
	// use at a time.
	active_fake = this;
}

// Frees works the driver never completed; HASH_ITER keeps the next item in tmp, so the current one
// can go. No mining loop may still be running, since the operations read active_fake without a
// null check.
fake_driver::~fake_driver()
{
	struct work *work, *tmp;
	HASH_ITER(hh, dev.queued_work, work, tmp)
	{
		HASH_DEL(dev.queued_work, work);
		free_work(work);
	}
	active_fake = nullptr;
}

static void reset_counters(void)
{
	total_accepted = total_rejected = hw_errors = total_stale = total_diff1 = 0;
	total_diff_accepted = total_diff_rejected = total_diff_stale = 0;
	found_blocks = 0;
	total_getworks = 0;
	total_go = 0;
	best_diff = 0;
	snprintf(best_share, sizeof(best_share), "0");
	total_secs = 1.0;
	total_discarded = 0;
}

static void reset_options(void)
{
	opt_benchmark = false;
	benchmark_pool = nullptr;
	opt_queue = 1;
	opt_scantime = 60;
	opt_expiry = 120;
	opt_fail_only = false;
	pool_strategy = STRATEGY_FAILOVER;
	opt_submit_stale = true;
	opt_quiet = false;
	opt_realquiet = false;
	opt_shares = 0;
	opt_disable_pool = false;
	// The hash meter pacing test counts on this value: with no hashes, 4.999999 s is too early and
	// 5 s is due.
	opt_log_interval = 5;
	opt_worktime = false;
	opt_lowmem = false;
}

void MainroadTest::SetUp()
{
	// Made once and kept for the whole process. stgd_lock is the queue's own mutex, so this must
	// precede any use of the staged table.
	if (!getq) {
		getq = tq_new();
		stgd_lock = &getq->mutex;
	}
	reset_options();
	reset_counters();
	work_block = 0;
	current_diff = 18446744073709551616.0;
	have_longpoll = false;
	sharelog_file = nullptr;

	// Ends only because remove_pool lowers total_pools; the last pool goes first.
	while (total_pools)
		remove_pool(pools[total_pools - 1]);
	pool = add_test_pool("http://pool.example:8332");
	gated_wlock(&control_lock);
	currentpool = pool;
	gated_wunlock(&control_lock);

	fake = new fake_driver();
	mining_records[0] = &fake->thr;
	wr_lock(&mining_thr_lock);
	mining_thr = mining_records;
	mining_threads = 1;
	rw_unlock(&mining_thr_lock);

	log = new log_capture();
	clear_staged();
}

// The thread table is withdrawn before the fake is deleted, because mining_records points into it
// and get_thread would otherwise hand out a freed record.
void MainroadTest::TearDown()
{
	clear_staged();
	delete log;
	log = nullptr;
	wr_lock(&mining_thr_lock);
	mining_thr = nullptr;
	mining_threads = 0;
	rw_unlock(&mining_thr_lock);
	delete fake;
	fake = nullptr;
	if (sharelog_file)
		fclose(sharelog_file);
	sharelog_file = nullptr;
}

struct pool *MainroadTest::add_test_pool(const char *url)
{
	struct pool *added = add_pool();
	added->rpc_url = strdup(url);
	added->enabled = POOL_ENABLED;
	// Correct only while every pool is enabled, as those added here are.
	enabled_pools = total_pools;
	return added;
}

struct work *MainroadTest::new_work(time_t staged_sec, int roll_time, bool clone)
{
	struct work *work = make_work();
	work->pool = pool;
	if (staged_sec)
		work->staged_tv.tv_sec = staged_sec;
	else
		qxtime(&work->staged_tv);
	work->roll_time = roll_time;
	work->clone = clone;
	work->work_block = work_block;
	return work;
}

struct work *MainroadTest::benchmark_work()
{
	struct work *work = make_work();
	gen_benchmark_work(work);
	work->thr_id = 0;
	work->device_diff = 1;
	return work;
}

std::string MainroadTest::staged_ids() const
{
	std::string ids;
	mutex_lock(stgd_lock);
	// Follows the table's own item links, giving ids separated by single spaces, such as "4 7", or
	// an empty string.
	for (struct work *work = staged_work; work; work = (struct work *)work->hh.next)
		ids += (ids.empty() ? "" : " ") + std::to_string(work->id);
	mutex_unlock(stgd_lock);
	return ids;
}

void MainroadTest::clear_staged()
{
	mutex_lock(stgd_lock);
	struct work *work, *tmp;
	HASH_ITER(hh, staged_work, work, tmp)
	{
		HASH_DEL(staged_work, work);
		free_work(work);
	}
	// Reset under the same lock as the table, so the count never covers items already freed.
	staged_rollable = 0;
	mutex_unlock(stgd_lock);
}

void MainroadTest::open_share_log()
{
	sharelog_file = tmpfile();
}

// Needs open_share_log first. It reads through the descriptor, so a line shows up only after its
// writer has flushed the stream.
std::string MainroadTest::share_log_text() const
{
	return whole_file(sharelog_file);
}

time_t now_sec()
{
	struct timeval now;
	qxtime(&now);
	return now.tv_sec;
}

// The promise is shared with the detached thread, so it outlives this call when time runs out. A
// future from std::async would instead block in its destructor until body ended. After false,
// whatever body refers to is still in use.
bool run_bounded(const std::function<void()> &body, int timeout_ms)
{
	auto done = std::make_shared<std::promise<void>>();
	std::future<void> finished = done->get_future();
	std::thread([body, done] {
		body();
		done->set_value();
	}).detach();
	return finished.wait_for(std::chrono::milliseconds(timeout_ms)) ==
	       std::future_status::ready;
}

} // namespace mainroad
