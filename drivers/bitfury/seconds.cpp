// The driver's clock: the pass's pacing and the SPI failure notices are
// timed on it, so a jump of the time of day moves neither.
#include "drivers/bitfury/libbitfury.h"

#include <chrono>

double bitfury_seconds()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}
