// The HTTP library's global initialisation and clean-up, and the count of
// uses under way that keeps the clean-up from pulling the library out from
// under a transfer.
#include "pool/http/http_lib.h"

#include <curl/curl.h>
#include <pthread.h>

#include "support/locks.h"
#include "support/logging.h"

static pthread_mutex_t uses_lock = PTHREAD_MUTEX_INITIALIZER;
static int uses;     // uses_lock
static bool closing; // uses_lock

void http_global_init(void)
{
	if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
		quit(1, "Failed to curl_global_init");
}

void http_global_cleanup(void)
{
	mutex_guard hold(&uses_lock);
	if (closing)
		return;
	closing = true;
	if (!uses)
		curl_global_cleanup();
}

http_use::http_use()
{
	mutex_guard hold(&uses_lock);
	entered_ = !closing;
	if (entered_)
		uses++;
}

http_use::~http_use()
{
	if (!entered_)
		return;
	mutex_guard hold(&uses_lock);
	uses--;
}
