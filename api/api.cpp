// The API control thread. The server itself is not built yet: the thread
// announces itself and ends at once, so no port is opened.
#include "api/api.h"

#include "support/threads.h"

#include <pthread.h>

void *api_thread(void *userdata)
{
	(void)userdata;
	pthread_detach(pthread_self());
	RenameThread("api");
	return nullptr;
}
