// Failure lines that may repeat without end (a stick that stopped
// answering, a pool that keeps dropping its connection): the first prints
// at once, later ones at most once per quiet time, each with the number of
// repeats held back since the last line, so the console is neither flooded
// nor silent.
#pragma once

#include <string>

constexpr double REPEAT_GATE_QUIET_SECS = 10.0;

// One kind of failure line. Plain data that starts zeroed (it lives in
// records that are), so declare one with {}; whoever logs the line owns it
// (no lock).
struct repeat_gate {
	bool printed;
	double last_line; // seconds of the last printed line
	int repeats;      // failures not printed since then

	// True when this failure at `now` (seconds of a monotonic clock)
	// prints; *repeated is then the count of failures held back since the
	// last line.
	bool due(double now, int *repeated);
};

// " (repeated N times)" after a line that held back N > 0 repeats, else
// nothing.
std::string repeat_suffix(int repeated);
