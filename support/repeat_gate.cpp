// Failure lines held back while one keeps repeating.
#include "support/repeat_gate.h"

bool repeat_gate::due(double now, int *repeated)
{
	if (printed && now - last_line < REPEAT_GATE_QUIET_SECS) {
		repeats++;
		return false;
	}
	*repeated = repeats;
	printed = true;
	last_line = now;
	repeats = 0;
	return true;
}

std::string repeat_suffix(int repeated)
{
	return repeated ? " (repeated " + std::to_string(repeated) + " times)" : std::string();
}
