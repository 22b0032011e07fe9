// The pool watcher, for now in its smallest form: it only waits to be
// stopped. Pool probing is in pool_test.cpp.
#include "pool/poolwatch.h"

#include "engine/run/globals.h"
#include "pool/http/curl_ring.h"
#include "pool/pool.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"

#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>

void *watchpool_thread(void *userdata)
{
	(void)userdata;
	RenameThread("watchpool");
	for (;;) {
		// Cancelled only here, where it holds nothing.
		pthread_testcancel();
		for (int i = 0; !opt_benchmark && i < total_pools; i++)
			reap_curl(pools[i]);
		pthread_testcancel();
		nmsleep(30000);
	}
	return nullptr;
}
