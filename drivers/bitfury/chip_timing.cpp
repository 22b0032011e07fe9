// How long a chip's jobs last at most, learnt from the switches its replies
// show, and what follows from it for a job it holds queued.
//
// A chip runs every job for the same time T, then moves on at once. A
// switch that shows in a reply happened after the start of the exchange
// heard before it and before the end of this one; two such windows, the
// first from a to b and the second from c to d, hold two switches at least
// T apart, so T <= d - a. When a job goes out, the chip is running another,
// which it finishes within T: from then on the queued job must be running,
// whatever the job word says.
#include "drivers/bitfury/libbitfury.h"

#include <chrono>

double bitfury_seconds()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void chip_timing_switch_seen(chip_timing *timing, double end)
{
	if (timing->switch_from > 0) {
		double bound = end - timing->switch_from;
		if (timing->job_bound == 0 || bound < timing->job_bound)
			timing->job_bound = bound;
	}
	timing->switch_from = timing->last_start;
}

bool chip_timing_must_have_switched(const chip_timing *timing, double written_at, double now)
{
	return timing->job_bound > 0 && written_at > 0 && now - written_at >= timing->job_bound;
}
