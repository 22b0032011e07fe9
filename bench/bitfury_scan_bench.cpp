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
// For each chip count it prints, side by side:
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
// Each chip count runs in a child process of its own, started with the
// emulator's configuration in its environment; the children run at once,
// since they mostly wait on the bridge and the chips.
#include "drivers/bitfury/driver-bitfury.h"
#include "drivers/bitfury/libbitfury.h"
#include "emu/emulator.h"
#include "engine/mining/device.h"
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

#include <map>
#include <string>
#include <utility>
#include <vector>

constexpr int REPORT_US = 1000;
constexpr double HASH_RATE = 2e9; // the emulator's default, at 54 oscillator bits
constexpr double JOB_SECONDS = 4294967296.0 / HASH_RATE;
constexpr double WARM_UP_JOBS = 2;  // past the detection job and the first works
constexpr double MEASURE_JOBS = 12; // long enough that a job per chip at either end is little
constexpr const char *CHILD_FLAG = "--chips";
constexpr int CHIP_COUNTS[] = {1, 8, 16, 32, 64, 100};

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

bool wrapped_submit_nonce(struct thr_info *, struct work *work, uint32_t nonce)
{
	bool valid = solves(work, nonce);
	deliveries.push_back({chip_holding(work), nonce, valid});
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

static struct work *next_work(work_source &src)
{
	const std::string &hex = src.cycle[src.next++ % src.cycle.size()];
	unsigned char header[WORK_HEADER_LEN] = {};
	hex2bin(header, hex.c_str(), 76);
	struct work *w = make_work();
	for (int i = 0; i < WORK_HEADER_LEN; i += 4)
		for (int b = 0; b < 4; b++)
			w->data[i + b] = header[i + 3 - b];
	hex2bin(w->data + WORK_HEADER_LEN, WORK_PADDING_HEX, WORK_DATA_LEN - WORK_HEADER_LEN);
	calc_midstate(w);
	memset(w->target, 0xff, 28);
	w->device_diff = 1;
	w->pool = &src.pool;
	return w;
}

// ---- the trace

struct trace_facts {
	std::vector<double> chip0_writes;               // times of job writes to chip 0
	std::vector<std::pair<int, double>> fresh_runs; // (chip, time)
	std::map<std::pair<int, uint32_t>, std::vector<double>> found; // (chip, nonce) -> times
};

static trace_facts read_trace(const std::string &path)
{
	trace_facts facts;
	FILE *in = fopen(path.c_str(), "r");
	char line[8192];
	while (in && fgets(line, sizeof line, in)) {
		json_t *r = json_loads(line, 0, nullptr);
		const char *ev = json_string_value(json_object_get(r, "ev"));
		double t = json_number_value(json_object_get(r, "t"));
		int chip = (int)json_integer_value(json_object_get(r, "chip"));
		if (ev && !strcmp(ev, "write") && chip == 0 &&
		    json_integer_value(json_object_get(r, "addr")) == 0x3000)
			facts.chip0_writes.push_back(t);
		if (ev && !strcmp(ev, "switch") && json_is_true(json_object_get(r, "fresh")))
			facts.fresh_runs.emplace_back(chip, t);
		if (ev && !strcmp(ev, "nonce") && json_is_true(json_object_get(r, "valid")))
			facts.found[{chip,
				     (uint32_t)json_integer_value(json_object_get(r, "nonce"))}]
				.push_back(t);
		json_decref(r);
	}
	if (in)
		fclose(in);
	return facts;
}

// ---- one chip count

struct chain {
	qxpu_info dev = {};
	thr_info thr = {};
	work_source works;
};

static double trace_now()
{
	return qxemu::emulator().trace.seconds();
}

// The engine's queued loop, without the engine: a new work whenever the
// driver has taken every work queued, then a scan pass.
static void mine_until(chain &c, double until)
{
	while (trace_now() < until) {
		if (HASH_COUNT(c.dev.queued_work) == (unsigned)c.dev.queued_count) {
			struct work *w = next_work(c.works);
			HASH_ADD_INT(c.dev.queued_work, id, w);
		}
		bitfury_scanHash(&c.thr);
	}
}

static double usb_floor_seconds(int chips)
{
	double reports_needed = 0;
	for (int i = 0; i < chips; i++)
		reports_needed += ceil((80.0 + i) / 60.0);
	return reports_needed * REPORT_US / 1e6;
}

static int measure(int chips, const std::string &trace_path, int out_fd)
{
	// The search, the port check and the log print; keep the table clean.
	if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
		return 2;
	FILE *out = fdopen(out_fd, "w");
	int detected = libbitfury_detectChips();
	if (detected != chips) {
		fprintf(out, "%5d  detected %d chips\n", chips, detected);
		return 1;
	}
	static chain c;
	build_cycle(c.works, chips, solved_headers());
	c.dev.drv = &bitfury_drv;
	c.dev.threads = 1;
	c.dev.chip_count = chips;
	fill_device_drv(&c.dev);
	pthread_rwlock_init(&c.dev.queue_lock, nullptr);
	c.thr.qxpu = &c.dev;

	mine_until(c, trace_now() + WARM_UP_JOBS * JOB_SECONDS);
	double start = trace_now();
	long reports_before = reports;
	mine_until(c, start + MEASURE_JOBS * JOB_SECONDS);
	double end = trace_now();
	long reports_during = reports - reports_before;
	// Nonces found near the end are read at their chip's next visit.
	mine_until(c, end + 3 + (end - start) / 20);

	trace_facts facts = read_trace(trace_path);
	long passes = 0;
	for (double t : facts.chip0_writes)
		passes += t >= start && t < end;
	long fresh = 0;
	for (auto &[chip, t] : facts.fresh_runs)
		fresh += t >= start && t < end;
	// Each delivery takes the earliest nonce of its chip and value found.
	std::map<std::pair<int, uint32_t>, size_t> taken;
	long unmatched = 0, invalid = 0;
	for (const delivery &d : deliveries) {
		invalid += !d.valid;
		auto &times = facts.found[{d.chip, d.nonce}];
		size_t &next = taken[{d.chip, d.nonce}];
		if (d.valid && next < times.size())
			next++;
		else
			unmatched++;
	}
	long found = 0, delivered = 0;
	for (auto &[key, times] : facts.found) {
		for (size_t i = 0; i < times.size(); i++) {
			if (times[i] < start || times[i] >= end)
				continue;
			found++;
			delivered += i < taken[key];
		}
	}

	double per_pass = passes ? (end - start) / passes : 0;
	double possible = chips * (end - start) / JOB_SECONDS;
	fprintf(out, "%5d  %12.1f  %10.2f  %8.3f  %9ld/%-5ld %7.2f  %15.3f  %ld %ld %ld\n", chips,
		passes ? (double)reports_during / passes / chips : 0,
		per_pass / usb_floor_seconds(chips), per_pass / JOB_SECONDS, delivered, found,
		found ? (double)delivered / found : 0, fresh / possible, hw_errors_counted, invalid,
		unmatched);
	fclose(out);
	return 0;
}

// ---- the parent

struct Child {
	int chips;
	pid_t pid;
	int fd;
	std::string trace;
};

static bool start_child(const char *self, int chips, Child &child)
{
	std::string trace = "/tmp/qx-scan-bench-" + std::to_string(getpid()) + "-" +
			    std::to_string(chips) + ".jsonl";
	std::string hints;
	for (auto &[header, hint] : solved_headers())
		hints += (hints.empty() ? "" : ",") + std::to_string(hint);
	std::string config =
		"{\"bridges\":[{\"chips\":" + std::to_string(chips) +
		",\"switching\":\"real_time\"}],\"latency_us\":" + std::to_string(REPORT_US) +
		",\"spi_clock\":true,\"hints\":[" + hints + "],\"trace\":\"" + trace +
		"\",\"trace_reports\":false}";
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
		std::string count = std::to_string(chips), fd = std::to_string(fds[1]);
		execl(self, self, CHILD_FLAG, count.c_str(), fd.c_str(), trace.c_str(),
		      (char *)nullptr);
		_exit(127);
	}
	close(fds[1]);
	child = {chips, pid, fds[0], trace};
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

int main(int argc, char **argv)
{
	if (argc == 5 && strcmp(argv[1], CHILD_FLAG) == 0)
		return measure(atoi(argv[2]), argv[4], atoi(argv[3]));
	printf("Scan passes on the emulated stick with the hardware's timing: %d us per report,\n"
	       "the SPI clock, chips on real time at %.1f GH/s (jobs of %.2f s), a work of its\n"
	       "own for every job; measured over %.0f jobs after %.0f\n",
	       REPORT_US, HASH_RATE / 1e9, JOB_SECONDS, MEASURE_JOBS, WARM_UP_JOBS);
	std::vector<Child> children;
	int failed = 0;
	for (int chips : CHIP_COUNTS) {
		Child child;
		if (start_child("/proc/self/exe", chips, child))
			children.push_back(child);
		else
			failed = 1;
	}
	printf("chips  reports/chip  pass/floor  pass/job  delivered/found        useful/possible"
	       "  hw invalid unmatched\n");
	for (const Child &child : children) {
		std::string line;
		if (!finish_child(child, line))
			failed = 1;
		fputs(line.c_str(), stdout);
	}
	return failed;
}
