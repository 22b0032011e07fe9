// The watchdog control thread, for now only its 2-second pass of the hash
// meter, so the status line keeps updating while no device reports. The
// stale-work purge, the schedule and the device health checks come later.
#include "engine/run/watchdog.h"

#include "engine/stats/stats.h"
#include "support/threads.h"
#include "support/util.h"

#include <pthread.h>

void *watchdog_thread(void *userdata)
{
	(void)userdata;
	RenameThread("watchdog");

	const struct timeval zero = {0, 0};
	for (;;) {
		// The sleep is the only place the stop sequence may cancel this
		// thread: never while it holds hash_lock or console_lock.
		pthread_testcancel();
		nmsleep(2000);
		pthread_testcancel();

		int oldstate;
		pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldstate);
		hashmeter(-1, &zero, 0);
		pthread_setcancelstate(oldstate, nullptr);
	}
	return nullptr;
}
