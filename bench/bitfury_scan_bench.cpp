// Scan passes of the chip chain on an emulated stick with the hardware's
// timing: 1000 us per USB report, the SPI clock at the bit rate the driver
// sets, and chips that hash 2 GH/s on real time (one job of 2^32 nonces:
// about 2.15 s at the default build's oscillator setting) and move on to
// their queued job by themselves. Every chip mines the benchmark block,
// whose jobs hold one solution each.
//
// For each chip count it prints, side by side:
//   pass/floor       how close a pass comes to its floor: the chips'
//                    100 ms sleeps, one report time per bridge exchange and
//                    the SPI bytes' time on the wire
//   pass/job         a pass against one chip job
//   found/predicted  nonces the passes found against one per chip job
// and the chip count from which a pass outlasts a job. Past that point a
// chip runs its queued job again before the driver is back with a new
// one, and the repeat brings nothing new, so found/predicted falls.
//
// Each chip count runs in a child process of its own, started with the
// emulator's configuration in its environment; the children run at once,
// since they mostly wait on the chips' sleeps.
#include "drivers/bitfury/driver-bitfury.h"
#include "drivers/bitfury/libbitfury.h"
#include "engine/run/globals.h"
#include "engine/work/scheduler.h"
#include "engine/work/work.h"
#include "pool/pool.h"

#include <hidapi/hidapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

constexpr int REPORT_US = 1000;
constexpr int CHIP_SLEEP_US = 100000;
constexpr double HASH_RATE = 2e9; // the emulator's default, at 54 oscillator bits
constexpr double JOB_SECONDS = 4294967296.0 / HASH_RATE;
constexpr double MEASURE_JOBS = 8; // long enough that a job per chip at either end is little
constexpr int MIN_PASSES = 3;
constexpr const char *CHILD_FLAG = "--chips";
constexpr int CHIP_COUNTS[] = {1, 2, 8, 16, 24, 32};

// What the bridge was told, counted as the driver talks to it.
static long exchanges;
static double wire_us;
static unsigned bit_rate = 1;

extern "C" int __real_hid_write(hid_device *dev, const unsigned char *data, size_t length);
extern "C" int __wrap_hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
	exchanges++;
	if (length == 65 && data[1] == 0x40)
		bit_rate = data[5] | data[6] << 8 | data[7] << 16 | (unsigned)data[8] << 24;
	if (length == 65 && data[1] == 0x42 && bit_rate)
		wire_us += data[2] * 8e6 / bit_rate;
	return __real_hid_write(dev, data, length);
}

static double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Every chip gets the benchmark block's job, as the driver would build it.
static void give_benchmark_jobs(int chips)
{
	static struct pool pseudo;
	benchmark_pool = &pseudo;
	struct work *w = make_work();
	gen_benchmark_work(w);
	for (int i = 0; i < chips; i++)
		work_to_payload(&chip_states[i].payload, w);
	free_work(w);
}

// One pass; returns the nonces it found.
static int pass(int chips)
{
	libbitfury_sendHashData(chip_states, chips);
	int found = 0;
	for (int i = 0; i < chips; i++)
		found += chip_states[i].find_count;
	return found;
}

// The child: detect the chain, settle for two jobs, then measure.
static int measure(int chips, int out_fd)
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
	give_benchmark_jobs(chips);
	double settle = now_s() + 2 * JOB_SECONDS;
	for (int i = 0; i < 2 || now_s() < settle; i++)
		pass(chips);
	long exchanges_before = exchanges;
	double wire_before = wire_us;
	double start = now_s();
	int passes = 0;
	long found = 0;
	while (passes < MIN_PASSES || now_s() - start < MEASURE_JOBS * JOB_SECONDS) {
		found += pass(chips);
		passes++;
	}
	double took = now_s() - start;
	double per_pass = took / passes;
	double reports = (double)(exchanges - exchanges_before) / passes;
	double floor = (chips * (double)CHIP_SLEEP_US + reports * REPORT_US +
			(wire_us - wire_before) / passes) /
		       1e6;
	double predicted = chips * took / JOB_SECONDS;
	fprintf(out, "%5d  %9.0f  %10.3f  %8.2f  %15.2f\n", chips, reports / chips,
		per_pass / floor, per_pass / JOB_SECONDS, found / predicted);
	// The parent reads the pass/job ratio back from this line.
	fclose(out);
	return 0;
}

struct Child {
	int chips;
	pid_t pid;
	int fd;
};

static bool start_child(const char *self, int chips, Child &child)
{
	std::string config =
		"{\"bridges\":[{\"chips\":" + std::to_string(chips) +
		",\"switching\":\"real_time\"}],\"latency_us\":" + std::to_string(REPORT_US) +
		",\"spi_clock\":true}";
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
		execl(self, self, CHILD_FLAG, count.c_str(), fd.c_str(), (char *)nullptr);
		_exit(127);
	}
	close(fds[1]);
	child = {chips, pid, fds[0]};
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
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], CHILD_FLAG) == 0)
		return measure(atoi(argv[2]), atoi(argv[3]));
	printf("Scan passes on the emulated stick with the hardware's timing: %d us per report,\n"
	       "the SPI clock, chips on real time at %.1f GH/s (jobs of %.2f s)\n",
	       REPORT_US, HASH_RATE / 1e9, JOB_SECONDS);
	std::vector<Child> children;
	int failed = 0;
	for (int chips : CHIP_COUNTS) {
		Child child;
		if (start_child("/proc/self/exe", chips, child))
			children.push_back(child);
		else
			failed = 1;
	}
	printf("chips  exchanges  pass/floor  pass/job  found/predicted\n");
	printf("          per chip\n");
	int outlasting = 0, fitting = 0;
	double outlasting_ratio = 0, fitting_ratio = 0;
	for (const Child &child : children) {
		std::string line;
		if (!finish_child(child, line))
			failed = 1;
		fputs(line.c_str(), stdout);
		int chips;
		double per_chip, to_floor, to_job;
		if (sscanf(line.c_str(), "%d %lf %lf %lf", &chips, &per_chip, &to_floor, &to_job) ==
		    4) {
			if (to_job <= 1 && !outlasting) {
				fitting = chips;
				fitting_ratio = to_job;
			}
			if (to_job > 1 && !outlasting) {
				outlasting = chips;
				outlasting_ratio = to_job;
			}
		}
	}
	if (outlasting) {
		// Pass time grows about linearly with the chips: interpolate.
		double at = fitting + (1 - fitting_ratio) / (outlasting_ratio - fitting_ratio) *
					      (outlasting - fitting);
		printf("A pass outlasts a chip's job from about %.0f chips on (between %d and %d).\n",
		       at, fitting, outlasting);
	} else
		printf("No chip count here makes a pass outlast a chip's job.\n");
	return failed;
}
