// Scan passes of the chip chain on an emulated stick with the hardware's
// timing: 1000 us per USB report, the SPI clock at the bit rate the driver
// sets, and chips that hash 2 GH/s on real time (one job of 2^32 nonces:
// about 2.15 s at the default build's oscillator setting) and move on to
// their queued job by themselves. The driver's own scan pass runs as the
// engine's queued mining loop would run it, one new work whenever the
// driver has taken every work queued, and every work is a header of its
// own: five solved headers of one block among unsolved ones, so a chip's
// consecutive jobs differ and a nonce checked against the wrong job fails.
//
// The first table, for 1 to 100 chips, prints side by side:
//   reports/chip     bridge reports per chip and pass
//   pass/floor       a pass against the USB floor: one report per 1 ms
//                    frame and 60 SPI bytes per report, so ceil((80+i)/60)
//                    reports for chip i, pauses not counted
//   pass/job         a pass against one chip job
//   delivered/found  the nonces the emulator's trace says the chips found
//                    against those that reached the engine, valid, from
//                    the same chip
//   useful/possible  runs of a new job (the trace's switches to a job
//                    written since the last one) against chips x time /
//                    job time
//
// The second table runs 16 and 100 chips as real chips may behave: results
// posted at the job's end or each when found, a job time drifting 10 %
// either way while the run goes on, a job run again posting its results
// again into other slots, with and without a work restart every few
// seconds (the engine's flush, as a new block brings it). It prints
//   delivered/found  as above, without the finds of a job run again
//   repeats          nonces handed to the engine a second time for a work
//   hw               hardware errors counted
//   works/jobs       works the driver took against the jobs the chips
//                    started of those first written meanwhile
//
// Each row runs in a child process of its own, started with the
// emulator's configuration in its environment; the children run at once,
// since they mostly wait on the bridge and the chips.
#include "drivers/bitfury/driver-bitfury.h"
#include "drivers/bitfury/libbitfury.h"
#include "emu/emulator.h"
#include "engine/mining/device.h"
#include "engine/mining/mining.h"
#include "engine/work/work.h"
#include "engine/pools/pool.h"
#include "support/sha2.h"
#include "support/threads.h"
#include "support/util.h"

#include <hidapi/hidapi.h>
#include <jansson.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

constexpr int REPORT_US = 1000;
constexpr double HASH_RATE = 2e9; // the emulator's default, at 54 oscillator bits
constexpr double JOB_SECONDS = 4294967296.0 / HASH_RATE;
constexpr double WARM_UP_JOBS = 2;  // past the detection job and the first works
constexpr double MEASURE_JOBS = 12; // long enough that a job per chip at either end is little
constexpr const char *CHILD_FLAG = "--run";
constexpr int CHIP_COUNTS[] = {1, 8, 16, 32, 64, 100};

// How the chips of one row behave.
struct run_case {
	int chips;
	bool when_found;  // results posted each when found, else at the job's end
	double drift;     // the job time moves by this fraction either way
	double restart_s; // a work restart this often; 0: none
	bool real_chips;  // a row of the second table
};
constexpr int REAL_CHIP_COUNTS[] = {16, 100};
constexpr double DRIFT = 0.1;
// A drift cycle of a few jobs, so the measured jobs see both sides.
constexpr double DRIFT_PERIOD_S = 12;
constexpr double RESTART_S = 3;

// What the bridge was told, counted as the driver talks to it.
static long reports;

extern "C" int __real_hid_write(hid_device *dev, const unsigned char *data, size_t length);
extern "C" int __wrap_hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
	reports++;
	return __real_hid_write(dev, data, length);
}

// What reached the engine: each nonce with the chip that held its work,
// and whether it solves that work's header.
struct delivery {
	int chip;
	uint32_t nonce;
	bool valid;
};
static std::vector<delivery> deliveries;
static long hw_errors_counted;
static long repeats_sent;
static std::set<std::pair<int, uint32_t>> delivered_pairs; // (work id, nonce)
static std::vector<double> works_taken;                    // trace times of get_queued

static double trace_now()
{
	return qxemu::emulator().trace.seconds();
}

static int chip_holding(const struct work *w)
{
	for (int i = 0; i < BITFURY_MAX_CHIPS; i++) {
		const bitfury_chip_state &chip = chip_states[i];
		for (int j = 0; j < chip.job_count; j++)
			if (chip.jobs[j].work == w)
				return i;
		for (int j = 0; j < chip.finished_count; j++)
			if (chip.finished[j] == w)
				return i;
	}
	return -1;
}

// The engine's check, done here on its own: the header of the work's data
// (words byte-reversed) with the nonce in, hashed twice.
static bool solves(const struct work *w, uint32_t nonce)
{
	unsigned char header[WORK_HEADER_LEN];
	for (int i = 0; i < WORK_HEADER_LEN; i += 4) {
		uint32_t word;
		memcpy(&word, w->data + i, 4);
		if (i == WORK_NONCE_OFFSET)
			word = nonce;
		for (int b = 0; b < 4; b++)
			header[i + b] = (unsigned char)(word >> (24 - 8 * b));
	}
	unsigned char first[32], hash[32];
	sha2(header, sizeof header, first);
	sha2(first, sizeof first, hash);
	return !(hash[28] | hash[29] | hash[30] | hash[31]);
}

// The engine's calls are C++ symbols: the linker wraps them by their
// mangled names (bench/CMakeLists.txt).
bool wrapped_submit_nonce(struct thr_info *, struct work *work,
			  uint32_t nonce) __asm__("__wrap__Z12submit_nonceP8thr_infoP4workj");
void wrapped_inc_hw_errors(struct thr_info *) __asm__("__wrap__Z13inc_hw_errorsP8thr_info");
struct work *wrapped_get_queued(struct qxpu_info *) __asm__("__wrap__Z10get_queuedP9qxpu_info");
struct work *real_get_queued(struct qxpu_info *) __asm__("__real__Z10get_queuedP9qxpu_info");

bool wrapped_submit_nonce(struct thr_info *, struct work *work, uint32_t nonce)
{
	bool valid = solves(work, nonce);
	deliveries.push_back({chip_holding(work), nonce, valid});
	if (!delivered_pairs.insert({work->id, nonce}).second)
		repeats_sent++;
	return valid;
}

void wrapped_inc_hw_errors(struct thr_info *)
{
	hw_errors_counted++;
}

// ---- works

// The solved headers of the fixture and their chip nonces.
static std::vector<std::pair<std::string, uint32_t>> solved_headers()
{
	std::vector<std::pair<std::string, uint32_t>> out;
	json_error_t error;
	json_t *root = json_load_file(QX_SOURCE_DIR "/tests/e2e/fixtures/template_solutions.json",
				      0, &error);
	json_t *counters = json_object_get(json_object_get(root, "plain"), "counters");
	size_t i;
	json_t *counter;
	json_array_foreach(counters, i, counter)
	{
		json_t *solution = json_array_get(json_object_get(counter, "solutions"), 0);
		if (solution)
			out.emplace_back(
				json_string_value(json_object_get(counter, "header76")),
				(uint32_t)json_integer_value(json_object_get(solution, "hint")));
	}
	json_decref(root);
	return out;
}

struct work_source {
	std::vector<std::string> cycle; // 76-byte headers as hex, in the order handed out
	size_t next = 0;
	// The cycle places each chip was last given: a chip never holds two
	// works of one header, as no pool would give it.
	std::map<int, std::vector<size_t>> recent;
	struct pool pool = {};
};

// The solved headers spread evenly through a cycle longer than the chain;
// the others are headers of the same block with merkle roots of their own.
static void build_cycle(work_source &src, int chips,
			const std::vector<std::pair<std::string, uint32_t>> &solved)
{
	size_t length = solved.size() > (size_t)chips + 3 ? solved.size() : (size_t)chips + 3;
	src.cycle.assign(length, "");
	for (size_t k = 0; k < solved.size(); k++)
		src.cycle[k * length / solved.size()] = solved[k].first;
	for (size_t i = 0; i < length; i++) {
		if (!src.cycle[i].empty())
			continue;
		std::string header = solved[0].first;
		char root[9];
		snprintf(root, sizeof root, "%08x", (unsigned)(i + 1));
		header.replace(72, 8, root); // bytes 36..39: the merkle root's first word
		src.cycle[i] = header;
	}
}

// The next header of the cycle that `chip`, which will take the work, holds
// no other work of.
static const std::string &next_header(work_source &src, int chip)
{
	std::vector<size_t> &recent = src.recent[chip];
	size_t place = src.next++ % src.cycle.size();
	while (src.cycle.size() > CHIP_JOBS_KEPT &&
	       std::find(recent.begin(), recent.end(), place) != recent.end())
		place = src.next++ % src.cycle.size();
	recent.push_back(place);
	if (recent.size() > CHIP_JOBS_KEPT)
		recent.erase(recent.begin());
	return src.cycle[place];
}

// A work of the source; its header is given when a chip takes it.
static struct work *next_work(work_source &src)
{
	struct work *w = make_work();
	hex2bin(w->data + WORK_HEADER_LEN, WORK_PADDING_HEX, WORK_DATA_LEN - WORK_HEADER_LEN);
	memset(w->target, 0xff, 28);
	w->device_diff = 1;
	w->pool = &src.pool;
	return w;
}

static void give_header(work_source &src, struct work *w, int chip)
{
	unsigned char header[WORK_HEADER_LEN] = {};
	hex2bin(header, next_header(src, chip).c_str(), 76);
	for (int i = 0; i < WORK_HEADER_LEN; i += 4)
		for (int b = 0; b < 4; b++)
			w->data[i + b] = header[i + 3 - b];
	calc_midstate(w);
}

// The source of the row's works, for the driver's taking of them.
static work_source *source;

// The driver takes a work for the first chip without one; the engine keeps
// a work ready before any chip needs it, so its header is chosen here.
struct work *wrapped_get_queued(struct qxpu_info *dev)
{
	struct work *w = real_get_queued(dev);
	if (!w)
		return w;
	works_taken.push_back(trace_now());
	int taker = 0;
	while (taker < dev->chip_count - 1 && chip_states[taker].work)
		taker++;
	give_header(*source, w, taker);
	return w;
}

// ---- the trace

struct trace_facts {
	std::vector<double> chip0_writes; // times of job writes to chip 0
	// Each chip's jobs by their first write: when, and the job's words.
	std::map<int, std::vector<std::pair<double, std::string>>> first_writes;
	std::vector<std::pair<int, double>> fresh_runs;                // (chip, time)
	std::map<std::pair<int, uint32_t>, std::vector<double>> found; // (chip, nonce) -> times
	// Each chip's switches: when, and the words of the job it left.
	std::map<int, std::vector<std::pair<double, std::string>>> switches;
};

// A valid nonce line of the trace: when, on which chip, in which job.
struct trace_find {
	double t;
	int chip;
	uint32_t nonce;
	std::string job;
};

// Whether the chip ran nothing but `job` between the two times: a find
// then is the same job run again finding what it found before. A header
// handed to the chip again later is another work, and its find a new one.
static bool only_job_between(const trace_facts &facts, int chip, const std::string &job,
			     double from, double to)
{
	auto it = facts.switches.find(chip);
	if (it == facts.switches.end())
		return true;
	for (auto &[t, left] : it->second)
		if (t > from && t <= to && left != job)
			return false;
	return true;
}

// The chips' finds, each (chip, nonce) in time order, without the finds of
// a job run again.
static void keep_first_finds(trace_facts &facts, std::vector<trace_find> &finds)
{
	std::map<std::tuple<int, std::string, uint32_t>, double> last;
	for (const trace_find &f : finds) {
		auto key = std::make_tuple(f.chip, f.job, f.nonce);
		auto seen = last.find(key);
		bool again = seen != last.end() && !f.job.empty() &&
			     only_job_between(facts, f.chip, f.job, seen->second, f.t);
		last[key] = f.t;
		if (!again)
			facts.found[{f.chip, f.nonce}].push_back(f.t);
	}
}

static trace_facts read_trace(const std::string &path)
{
	trace_facts facts;
	std::vector<trace_find> finds;
	FILE *in = fopen(path.c_str(), "r");
	char line[8192];
	while (in && fgets(line, sizeof line, in)) {
		json_t *r = json_loads(line, 0, nullptr);
		const char *ev = json_string_value(json_object_get(r, "ev"));
		double t = json_number_value(json_object_get(r, "t"));
		int chip = (int)json_integer_value(json_object_get(r, "chip"));
		auto words = [&](const char *key) {
			char *text = json_dumps(json_object_get(r, key), JSON_ENCODE_ANY);
			std::string out = text ? text : "";
			free(text);
			return out;
		};
		bool job_write = ev && !strcmp(ev, "write") &&
				 json_integer_value(json_object_get(r, "addr")) == 0x3000;
		if (job_write && chip == 0)
			facts.chip0_writes.push_back(t);
		if (job_write) {
			auto &jobs = facts.first_writes[chip];
			std::string job = words("words");
			if (jobs.empty() || jobs.back().second != job)
				jobs.emplace_back(t, job);
		}
		if (ev && !strcmp(ev, "switch")) {
			if (json_is_true(json_object_get(r, "fresh")))
				facts.fresh_runs.emplace_back(chip, t);
			facts.switches[chip].emplace_back(t, words("finished"));
		}
		// An emulator that does not name a nonce's job has every find
		// taken as a first one.
		if (ev && !strcmp(ev, "nonce") && json_is_true(json_object_get(r, "valid")))
			finds.push_back({t, chip,
					 (uint32_t)json_integer_value(json_object_get(r, "nonce")),
					 json_object_get(r, "job") ? words("job") : ""});
		json_decref(r);
	}
	if (in)
		fclose(in);
	keep_first_finds(facts, finds);
	return facts;
}

// Whether a switch of the chip in (from, to) left the job.
static bool left_between(const std::vector<std::pair<double, std::string>> &switches,
			 const std::string &job, double from, double to)
{
	for (auto &[t, left] : switches)
		if (t > from && t < to && left == job)
			return true;
	return false;
}

// The jobs first written in [start, end) that their chip went on to run (a
// switch left them before the chip was handed that header again): a job
// replaced before the chip started it is not among them.
static long new_jobs_started(const trace_facts &facts, double start, double end)
{
	static const std::vector<std::pair<double, std::string>> none;
	long started = 0;
	for (auto &[chip, jobs] : facts.first_writes) {
		auto it = facts.switches.find(chip);
		const auto &switches = it != facts.switches.end() ? it->second : none;
		for (size_t i = 0; i < jobs.size(); i++) {
			if (jobs[i].first < start || jobs[i].first >= end)
				continue;
			double again = 1e300;
			for (size_t j = i + 1; j < jobs.size() && again == 1e300; j++)
				if (jobs[j].second == jobs[i].second)
					again = jobs[j].first;
			started += left_between(switches, jobs[i].second, jobs[i].first, again);
		}
	}
	return started;
}

// ---- one row

struct chain {
	qxpu_info dev = {};
	thr_info thr = {};
	work_source works;
};

// The engine's queued loop, without the engine: a new work whenever the
// driver has taken every work queued, then a scan pass; after a pass that
// a work restart ended, the engine's flush.
static void mine_until(chain &c, double until)
{
	while (trace_now() < until) {
		if (HASH_COUNT(c.dev.queued_work) == (unsigned)c.dev.queued_count) {
			struct work *w = next_work(c.works);
			HASH_ADD_INT(c.dev.queued_work, id, w);
		}
		bitfury_scanHash(&c.thr);
		if (std::atomic_ref<bool>(c.thr.work_restart).exchange(false))
			drop_unqueued_work(&c.thr);
	}
}

// Flags a work restart every `period` seconds, as a pool's new blocks
// would, until stopped; owned by the row's measure.
struct restarter {
	std::atomic<bool> stop{false};
	std::thread thread;
	void start(thr_info *thr, double period)
	{
		if (period <= 0)
			return;
		thread = std::thread([this, thr, period] {
			double next = trace_now() + period;
			while (!stop.load()) {
				if (trace_now() >= next) {
					std::atomic_ref<bool>(thr->work_restart).store(true);
					next += period;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		});
	}
	~restarter()
	{
		stop = true;
		if (thread.joinable())
			thread.join();
	}
};

static double usb_floor_seconds(int chips)
{
	double reports_needed = 0;
	for (int i = 0; i < chips; i++)
		reports_needed += ceil((80.0 + i) / 60.0);
	return reports_needed * REPORT_US / 1e6;
}

// The nonces found in [start, end) and how many of them reached the engine
// from their own chip; each delivery takes the earliest find of its chip
// and value. Also the deliveries that are invalid or match no find.
struct delivery_count {
	long found = 0, delivered = 0, invalid = 0, unmatched = 0;
};

static delivery_count count_deliveries(trace_facts &facts, double start, double end)
{
	delivery_count n;
	std::map<std::pair<int, uint32_t>, size_t> taken;
	for (const delivery &d : deliveries) {
		n.invalid += !d.valid;
		auto &times = facts.found[{d.chip, d.nonce}];
		size_t &next = taken[{d.chip, d.nonce}];
		if (d.valid && next < times.size())
			next++;
		else
			n.unmatched++;
	}
	for (auto &[key, times] : facts.found) {
		for (size_t i = 0; i < times.size(); i++) {
			if (times[i] < start || times[i] >= end)
				continue;
			n.found++;
			n.delivered += i < taken[key];
		}
	}
	return n;
}

static void print_pass_row(FILE *out, const run_case &rc, trace_facts &facts, double start,
			   double end, long reports_during)
{
	long passes = 0;
	for (double t : facts.chip0_writes)
		passes += t >= start && t < end;
	long fresh = 0;
	for (auto &[chip, t] : facts.fresh_runs)
		fresh += t >= start && t < end;
	delivery_count n = count_deliveries(facts, start, end);
	double per_pass = passes ? (end - start) / passes : 0;
	double possible = rc.chips * (end - start) / JOB_SECONDS;
	fprintf(out, "%5d  %12.1f  %10.2f  %8.3f  %9ld/%-5ld %7.2f  %15.3f  %ld %ld %ld\n",
		rc.chips, passes ? (double)reports_during / passes / rc.chips : 0,
		per_pass / usb_floor_seconds(rc.chips), per_pass / JOB_SECONDS, n.delivered,
		n.found, n.found ? (double)n.delivered / n.found : 0, fresh / possible,
		hw_errors_counted, n.invalid, n.unmatched);
}

static void print_real_chips_row(FILE *out, const run_case &rc, trace_facts &facts, double start,
				 double end)
{
	delivery_count n = count_deliveries(facts, start, end);
	long taken = 0;
	for (double t : works_taken)
		taken += t >= start && t < end;
	long started = new_jobs_started(facts, start, end);
	char restart[16] = "none";
	if (rc.restart_s > 0)
		snprintf(restart, sizeof restart, "%.0f s", rc.restart_s);
	fprintf(out, "%5d  %-10s  %4.0f %%  %-7s  %9ld/%-5ld %5.2f  %7ld  %3ld  %6ld/%-6ld %5.2f\n",
		rc.chips, rc.when_found ? "when found" : "at end", rc.drift * 100, restart,
		n.delivered, n.found, n.found ? (double)n.delivered / n.found : 0, repeats_sent,
		hw_errors_counted, taken, started, started ? (double)taken / started : 0);
}

static int measure(const run_case &rc, const std::string &trace_path, int out_fd)
{
	// The search, the port check and the log print; keep the table clean.
	if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
		return 2;
	FILE *out = fdopen(out_fd, "w");
	int detected = libbitfury_detectChips();
	if (detected != rc.chips) {
		fprintf(out, "%5d  detected %d chips\n", rc.chips, detected);
		return 1;
	}
	static chain c;
	build_cycle(c.works, rc.chips, solved_headers());
	source = &c.works;
	c.dev.drv = &bitfury_drv;
	c.dev.threads = 1;
	c.dev.chip_count = rc.chips;
	fill_device_drv(&c.dev);
	pthread_rwlock_init(&c.dev.queue_lock, nullptr);
	c.thr.qxpu = &c.dev;

	double start, end;
	long reports_during;
	{
		restarter restarts;
		restarts.start(&c.thr, rc.restart_s);
		mine_until(c, trace_now() + WARM_UP_JOBS * JOB_SECONDS);
		start = trace_now();
		long reports_before = reports;
		mine_until(c, start + MEASURE_JOBS * JOB_SECONDS);
		end = trace_now();
		reports_during = reports - reports_before;
	}
	// Nonces found near the end are read at their chip's next visit.
	mine_until(c, end + 3 + (end - start) / 20);

	trace_facts facts = read_trace(trace_path);
	if (rc.real_chips)
		print_real_chips_row(out, rc, facts, start, end);
	else
		print_pass_row(out, rc, facts, start, end, reports_during);
	fclose(out);
	return 0;
}

// ---- the parent

struct Child {
	pid_t pid;
	int fd;
	std::string trace;
};

// The emulator's configuration of a row.
static std::string emulator_config(const run_case &rc, const std::string &trace)
{
	std::string hints;
	for (auto &[header, hint] : solved_headers())
		hints += (hints.empty() ? "" : ",") + std::to_string(hint);
	std::string bridge =
		"{\"chips\":" + std::to_string(rc.chips) + ",\"switching\":\"real_time\"";
	if (rc.real_chips) {
		char keys[160];
		snprintf(keys, sizeof keys,
			 ",\"posting\":\"%s\",\"drift\":%g,\"drift_period_s\":%g,"
			 "\"rerun\":\"other_slots\"",
			 rc.when_found ? "when_found" : "at_end", rc.drift, DRIFT_PERIOD_S);
		bridge += keys;
	}
	bridge += "}";
	return "{\"bridges\":[" + bridge + "],\"latency_us\":" + std::to_string(REPORT_US) +
	       ",\"spi_clock\":true,\"hints\":[" + hints + "],\"trace\":\"" + trace +
	       "\",\"trace_reports\":false}";
}

static bool start_child(const char *self, const run_case &rc, int row, Child &child)
{
	std::string trace = "/tmp/qx-scan-bench-" + std::to_string(getpid()) + "-" +
			    std::to_string(row) + ".jsonl";
	std::string config = emulator_config(rc, trace);
	int fds[2];
	if (pipe(fds) != 0)
		return false;
	fflush(stdout);
	pid_t pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		return false;
	}
	if (pid == 0) {
		close(fds[0]);
		setenv("QX_EMU_CONFIG", config.c_str(), 1);
		std::string chips = std::to_string(rc.chips), fd = std::to_string(fds[1]);
		std::string found = rc.when_found ? "1" : "0", drift = std::to_string(rc.drift),
			    restart = std::to_string(rc.restart_s),
			    real = rc.real_chips ? "1" : "0";
		execl(self, self, CHILD_FLAG, chips.c_str(), found.c_str(), drift.c_str(),
		      restart.c_str(), real.c_str(), fd.c_str(), trace.c_str(), (char *)nullptr);
		_exit(127);
	}
	close(fds[1]);
	child = {pid, fds[0], trace};
	return true;
}

// The child's line, and whether it ended well.
static bool finish_child(const Child &child, std::string &line)
{
	char buf[256];
	ssize_t n;
	while ((n = read(child.fd, buf, sizeof buf)) > 0)
		line.append(buf, (size_t)n);
	close(child.fd);
	int status = 0;
	waitpid(child.pid, &status, 0);
	unlink(child.trace.c_str());
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static std::vector<run_case> pass_cases()
{
	std::vector<run_case> out;
	for (int chips : CHIP_COUNTS)
		out.push_back({chips, false, 0, 0, false});
	return out;
}

static std::vector<run_case> real_chip_cases()
{
	std::vector<run_case> out;
	for (int chips : REAL_CHIP_COUNTS)
		for (bool when_found : {false, true})
			for (double restart : {0.0, RESTART_S})
				out.push_back({chips, when_found, DRIFT, restart, true});
	return out;
}

// Prints the rows' lines in order as their children end; false if one failed.
static bool print_rows(std::vector<Child> &children, size_t first, size_t count)
{
	bool ok = true;
	for (size_t i = first; i < first + count; i++) {
		std::string line;
		if (!finish_child(children[i], line))
			ok = false;
		fputs(line.c_str(), stdout);
	}
	return ok;
}

int main(int argc, char **argv)
{
	if (argc == 9 && strcmp(argv[1], CHILD_FLAG) == 0) {
		run_case rc = {atoi(argv[2]), atoi(argv[3]) != 0, atof(argv[4]), atof(argv[5]),
			       atoi(argv[6]) != 0};
		return measure(rc, argv[8], atoi(argv[7]));
	}
	printf("Scan passes on the emulated stick with the hardware's timing: %d us per report,\n"
	       "the SPI clock, chips on real time at %.1f GH/s (jobs of %.2f s), a work of its\n"
	       "own for every job; measured over %.0f jobs after %.0f\n",
	       REPORT_US, HASH_RATE / 1e9, JOB_SECONDS, MEASURE_JOBS, WARM_UP_JOBS);
	std::vector<run_case> cases = pass_cases(), real = real_chip_cases();
	size_t passes = cases.size();
	cases.insert(cases.end(), real.begin(), real.end());
	std::vector<Child> children;
	int failed = 0;
	for (size_t i = 0; i < cases.size(); i++) {
		Child child;
		if (start_child("/proc/self/exe", cases[i], (int)i, child))
			children.push_back(child);
		else
			return 1;
	}
	printf("chips  reports/chip  pass/floor  pass/job  delivered/found        useful/possible"
	       "  hw invalid unmatched\n");
	failed |= !print_rows(children, 0, passes);
	printf("\nReal chips: results posted at the job's end or when found, the job time drifting\n"
	       "either way over %.0f s, a job run again posting its results into other slots\n",
	       DRIFT_PERIOD_S);
	printf("chips  posting     drift  restart  delivered/found        repeats   hw   "
	       "works/jobs\n");
	failed |= !print_rows(children, passes, real.size());
	return failed;
}
