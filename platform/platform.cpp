// Stand-in bodies while the POSIX layer is written.
#include "platform/platform.h"
#include <unistd.h>
// Passes sleeps, clock reads and the terminal test straight to usleep, gettimeofday, localtime_r
// and isatty, and keeps no state. The timer calls are empty, and the last two functions return
// constants.
void plat_timer_begin_period(unsigned int) {}
void plat_timer_end_period(unsigned int) {}
bool plat_sleep_alertable(unsigned int ms) { usleep(ms * 1000u); return false; }
void plat_sleep_ms(unsigned int ms) { usleep(ms * 1000u); }
void plat_wallclock(struct timeval *tv) { gettimeofday(tv, nullptr); }
bool plat_localtime(time_t secs, struct tm *out) { return localtime_r(&secs, out) != nullptr; }
bool plat_isatty(int fd) { return isatty(fd) == 1; }
int plat_signals_start(plat_signal_fn) { return 0; }
int plat_reexec(char *const[]) { return -1; }
