// Ending the process: the stop sequence, the clean-up with its summary,
// the exit itself and the guard that lets only one path end the process.
#include "engine/run/shutdown.h"

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/stats/stats.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "engine/pools/protocol.h"
#include "support/shared.h"

#include <pthread.h>
#include <atomic>
#include <cstdio>
#include <unistd.h>

static std::atomic<bool> end_claimed{false};
static std::atomic<bool> cleaned_up{false};

// The thread that ends the process must not be cancelled on the way: the
// stop sequence may cancel its own record (a mining or control thread
// that reached kill_work), and a thread cancelled after its claim would
// leave every other caller waiting for an end that never comes.
static void keep_running_to_the_end(void)
{
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

void claim_process_end(void)
{
	keep_running_to_the_end();
	if (!end_claimed.exchange(true))
		return;
	// Another thread stops the program and ends the process; taking part
	// would only run the stop sequence twice.
	for (;;)
		pause();
}

void clean_up(void)
{
	if (cleaned_up.exchange(true))
		return;

	mutex_lock(&hash_lock);
	qxtime(&total_tv_end);
	mutex_unlock(&hash_lock);

	if (!load_shared(opt_realquiet) && successful_connect)
		print_summary();
	// A fatal error before main handed the pool side in has no HTTP
	// library to clean up.
	if (pool_side_handed())
		pool_side()->http_cleanup();
}

// A stream whose lock a stopped thread still holds is left unflushed
// rather than waited for.
static void flush_if_free(FILE *stream)
{
	if (ftrylockfile(stream) == 0) {
		fflush_unlocked(stream);
		funlockfile(stream);
	}
}

void _quit(int status)
{
	keep_running_to_the_end();
	clean_up();
	// Other threads may still run; _exit leaves the static objects they
	// use alone. Everything written so far is flushed first.
	flush_if_free(stdout);
	flush_if_free(stderr);
	_exit(status);
}

static void cancel_mining_threads(void)
{
	rd_lock(&mining_thr_lock);
	for (int i = 0; mining_thr && i < mining_threads; i++)
		thr_info_cancel(mining_thr[i]);
	rw_unlock(&mining_thr_lock);
}

static void flag_devices_shutdown(void)
{
	rd_lock(&mining_thr_lock);
	for (int i = 0; mining_thr && i < mining_threads; i++) {
		struct thr_info *thr = mining_thr[i];
		if (thr && thr->qxpu)
			__atomic_store_n(&thr->qxpu->shutdown, true, __ATOMIC_RELEASE);
	}
	rw_unlock(&mining_thr_lock);
}

// A control slot exists only once start-up allocated the records; a slot
// whose number start-up has not set yet reads 0, the scheduler's record,
// which never holds a thread.
static void cancel_control_thread(const int *thr_id)
{
	struct thr_info *records = __atomic_load_n(&control_thr, __ATOMIC_ACQUIRE);
	if (records)
		thr_info_cancel(&records[__atomic_load_n(thr_id, __ATOMIC_ACQUIRE)]);
}

void __kill_work(void)
{
	applog(LOG_LEVEL_INFO, "Received kill message");

	applog(LOG_LEVEL_DEBUG, "Killing off watchpool thread");
	cancel_control_thread(&watchpool_thr_id);
	applog(LOG_LEVEL_DEBUG, "Killing off watchdog thread");
	cancel_control_thread(&watchdog_thr_id);

	applog(LOG_LEVEL_DEBUG, "Shutting down mining threads");
	flag_devices_shutdown();
	nmsleep(1000);

	applog(LOG_LEVEL_DEBUG, "Killing off mining threads");
	cancel_mining_threads();
	applog(LOG_LEVEL_DEBUG, "Killing off stage thread");
	cancel_control_thread(&stage_thr_id);
	applog(LOG_LEVEL_DEBUG, "Killing off API thread");
	cancel_control_thread(&api_thr_id);
}

void kill_work(void)
{
	claim_process_end();
	if (successful_connect)
		__kill_work();
	quit(0, "Shutdown signal received.");
}
