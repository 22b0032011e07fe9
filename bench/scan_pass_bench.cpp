// How close one scan pass of the chip chain comes to its floor on the
// emulated stick at full-speed USB timing (1000 us per report): the pass
// sleeps 100 ms per chip and cannot beat one report time per bridge
// exchange. Prints, for 1, 2 and 8 chips, the measured pass time, the
// floor and their ratio.
//
// Each chip count runs in a child process of its own, started with the
// emulator's configuration in its environment.
#include "drivers/bitfury/driver-bitfury.h"
#include "drivers/bitfury/libbitfury.h"

#include <hidapi/hidapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

constexpr int REPORT_US = 1000;
constexpr int CHIP_SLEEP_US = 100000;
constexpr int PASSES = 3;
constexpr const char *CHILD_FLAG = "--chips";

static long exchanges;

extern "C" int __real_hid_write(hid_device *dev, const unsigned char *data, size_t length);
extern "C" int __wrap_hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
	exchanges++;
	return __real_hid_write(dev, data, length);
}

static double now_us()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The child: detect the chain, run one pass to settle, then time PASSES.
static int measure(int chips)
{
	// The search, the port check and the log print; keep the table clean.
	fflush(stdout);
	int saved = dup(1);
	if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
		return 2;
	int found = libbitfury_detectChips();
	libbitfury_sendHashData(chip_states, found);
	long before = exchanges;
	double start = now_us();
	for (int i = 0; i < PASSES; i++)
		libbitfury_sendHashData(chip_states, found);
	double took = (now_us() - start) / PASSES;
	double per_pass = (double)(exchanges - before) / PASSES;
	fflush(stdout);
	dup2(saved, 1);
	FILE *out = fdopen(saved, "w");
	if (found != chips) {
		fprintf(out, "%5d  detected %d chips\n", chips, found);
		return 1;
	}
	double floor = chips * (double)CHIP_SLEEP_US + per_pass * REPORT_US;
	fprintf(out, "%5d  %10.0f  %8.0f  %10.1f  %10.1f  %6.3f\n", chips, per_pass,
		per_pass / chips, took / 1000, floor / 1000, took / floor);
	fclose(out);
	return 0;
}

static int run_child(const char *self, int chips)
{
	std::string config = "{\"bridges\":[{\"chips\":" + std::to_string(chips) +
			     "}],\"latency_us\":" + std::to_string(REPORT_US) + "}";
	fflush(stdout);
	pid_t pid = fork();
	if (pid < 0)
		return 1;
	if (pid == 0) {
		setenv("QX_EMU_CONFIG", config.c_str(), 1);
		std::string count = std::to_string(chips);
		execl(self, self, CHILD_FLAG, count.c_str(), (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[1], CHILD_FLAG) == 0)
		return measure(atoi(argv[2]));
	printf("One scan pass on the emulated stick, %d us per report\n", REPORT_US);
	printf("chips  exchanges  per chip  measured ms    floor ms   ratio\n");
	int failed = 0;
	for (int chips : {1, 2, 8})
		failed |= run_child("/proc/self/exe", chips);
	return failed;
}
