// The hash meter: decaying hash rates per thread, device and program, the
// hash totals, the periodic status line and the per-device line.
#include "engine/stats/stats.h"

#include "engine/mining/device.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/shared.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

// The program's decaying rate (MH/s) and the megahashes since the last
// status line; both under hash_lock.
static double rolling;
static double local_mhashes_done;

char statusline[STATLINE_SIZE];

void decay_time(double *f, double fadd, double fsecs)
{
	// An empty interval carries no rate; without this a rate over it is
	// infinite or NaN and would poison the average for good.
	if (!(fsecs > 0.0) || !std::isfinite(fadd))
		return;

	double ftotal = 1.0;
	if (opt_log_interval > 0)
		ftotal = 1.0 - 1.0 / exp(fsecs / (double)opt_log_interval);
	*f = (*f + fadd * ftotal) / (1.0 + ftotal);
}

void blank_get_statline_before(char *buf, size_t bufsiz, struct qxpu_info *qxpu)
{
	(void)qxpu;
	tailsprintf(buf, bufsiz, "%s", "               | ");
}

// A device's figures for its line, each read under the lock it changes under.
struct device_figures {
	double rolling, total_mhashes;
	double diff_accepted, diff_rejected;
	int hw_errors, diff1;
};

static struct device_figures read_device_figures(const struct qxpu_info *qxpu)
{
	struct device_figures fig;
	mutex_lock(&hash_lock);
	fig.rolling = qxpu->rolling;
	fig.total_mhashes = qxpu->total_mhashes;
	mutex_unlock(&hash_lock);
	mutex_guard hold(&stats_lock);
	fig.diff_accepted = qxpu->diff_accepted;
	fig.diff_rejected = qxpu->diff_rejected;
	fig.hw_errors = qxpu->hw_errors;
	fig.diff1 = qxpu->diff1;
	return fig;
}

void get_statline(char *buf, size_t bufsiz, struct qxpu_info *qxpu)
{
	double elapsed = read_total_secs();
	if (qxpu->start_tv.tv_sec) {
		struct timeval now;
		qxtime(&now);
		elapsed = tdiff(&now, &qxpu->start_tv);
	}
	get_statline_over(buf, bufsiz, qxpu, elapsed);
}

void get_statline_over(char *buf, size_t bufsiz, struct qxpu_info *qxpu, double elapsed)
{
	const struct device_drv *drv = qxpu->drv;
	if (elapsed < 1.0)
		elapsed = 1.0;

	snprintf(buf, bufsiz, "%s%d ", drv->name, qxpu->device_id);
	// A device that was registered but never enabled has no defaults yet;
	// an early summary can still list it.
	if (drv->get_statline_before)
		drv->get_statline_before(buf, bufsiz, qxpu);
	else
		blank_get_statline_before(buf, bufsiz, qxpu);

	struct device_figures fig = read_device_figures(qxpu);
	char rate_now[16], rate_avg[16];
	suffix_string(mhs_to_hashes(fig.rolling), rate_now, sizeof(rate_now), 4);
	suffix_string(mhs_to_hashes(fig.total_mhashes / elapsed), rate_avg, sizeof(rate_avg), 4);
	tailsprintf(buf, bufsiz, "(%ds):%s (avg):%sh/s | A:%.0f R:%.0f HW:%d WU:%.1f/m",
		    opt_log_interval, rate_now, rate_avg, fig.diff_accepted, fig.diff_rejected,
		    fig.hw_errors, fig.diff1 / elapsed * 60.0);

	if (drv->get_statline)
		drv->get_statline(buf, bufsiz, qxpu);
}

// Writes a status or device line so that the next one overwrites it.
static void print_console_line(const char *line)
{
	printf("%s          \r", line);
	fflush(stdout);
}

// The per-thread and per-device half of the meter.
static void meter_thread(int thr_id, const struct timeval *diff, uint64_t hashes_done,
			 double mhashes)
{
	struct thr_info *thr = get_thread(thr_id);
	if (!thr || !thr->qxpu)
		return;
	struct qxpu_info *qxpu = thr->qxpu;

	// A device that did not answer its last scan has not reported.
	if (!thr->unanswered) {
		struct timeval now;
		qxtime(&now);
		store_report_time(thr, &now);
		store_shared(qxpu->last_well, time(nullptr));
	}

	double secs = (double)diff->tv_sec + (double)diff->tv_usec / 1000000.0;
	applog(LOG_LEVEL_DEBUG, "[thread %d: %" PRIu64 " hashes, %.1f khash/sec]", thr_id,
	       hashes_done, per_second((double)(hashes_done / 1000), secs));

	// A thread's rate is its own, but the watchdog clears it when it
	// declares the device sick: a shared field.
	double own_rolling = load_shared(thr->rolling);
	decay_time(&own_rolling, per_second(mhashes, secs), secs);
	store_shared(thr->rolling, own_rolling);
	// A thread whose preparation failed leaves its entry empty; the
	// threads after it still count.
	double thread_rolling = 0.0;
	for (int i = 0; qxpu->thr && i < qxpu->threads; i++) {
		if (qxpu->thr[i])
			thread_rolling += load_shared(qxpu->thr[i]->rolling);
	}

	mutex_lock(&hash_lock);
	decay_time(&qxpu->rolling, thread_rolling, secs);
	qxpu->total_mhashes += mhashes;
	mutex_unlock(&hash_lock);

	if (!load_shared(want_per_device_stats)) // the API switches it
		return;
	struct timeval now;
	qxtime(&now);
	if (whole_seconds_between(&qxpu->last_statline_tv, &now) < opt_log_interval)
		return;
	qxpu->last_statline_tv = now;
	char line[STATLINE_SIZE];
	get_statline(line, sizeof(line), qxpu);
	print_console_line(line);
}

// Forms the status line into line when one is due. Call with hash_lock held.
static bool form_statusline(char *line, size_t linesiz)
{
	struct timeval now;
	qxtime(&now);
	long long whole = whole_seconds_between(&total_tv_end, &now);
	if (whole < opt_log_interval)
		return false;

	struct timeval interval;
	timersub(&now, &total_tv_end, &interval);
	double t = (double)interval.tv_sec + (double)interval.tv_usec / 1000000.0;
	qxtime(&total_tv_end);

	decay_time(&rolling, per_second(local_mhashes_done, t), t);
	// The HTTP client reads it without a lock.
	store_shared(global_hashrate, (uint64_t)llround(rolling) * 1000000ULL);
	set_total_secs(tdiff(&total_tv_end, &total_tv_start));

	char rate_now[16], rate_avg[16];
	suffix_string(mhs_to_hashes(rolling), rate_now, sizeof(rate_now), 4);
	suffix_string(mhs_to_hashes(per_second(total_mhashes_done, total_secs)), rate_avg,
		      sizeof(rate_avg), 4);
	// The share counters change under stats_lock on other threads.
	mutex_guard counters(&stats_lock);
	snprintf(line, linesiz, "%s(%ds):%s (avg):%sh/s | A:%.0f  R:%.0f  HW:%d  WU:%.1f/m",
		 load_shared(want_per_device_stats) ? "ALL " : "", opt_log_interval, rate_now,
		 rate_avg, total_diff_accepted, total_diff_rejected, hw_errors,
		 per_second((double)total_diff1, total_secs) * 60.0);
	local_mhashes_done = 0;
	return true;
}

void hashmeter(int thr_id, const struct timeval *diff, uint64_t hashes_done)
{
	double mhashes = (double)hashes_done / 1000000.0;

	if (thr_id >= 0)
		meter_thread(thr_id, diff, hashes_done, mhashes);

	char line[STATLINE_SIZE];
	mutex_lock(&hash_lock);
	total_mhashes_done += mhashes;
	local_mhashes_done += mhashes;
	bool formed = form_statusline(line, sizeof(line));
	if (formed)
		snprintf(statusline, sizeof(statusline), "%s", line);
	mutex_unlock(&hash_lock);

	if (formed)
		print_console_line(line);
}
