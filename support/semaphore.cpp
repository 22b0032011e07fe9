// qxsem_t: the platform's counting semaphore with fatal failures.
#include "support/threads.h"
#include "support/fatal.h"

#include <errno.h>

void qxsem_init(qxsem_t *sem)
{
	if (sem_init(sem, 0, 0))
		fatal_exit(1, "Failed to sem_init in qxsem_init");
}

void qxsem_post(qxsem_t *sem)
{
	if (sem_post(sem))
		fatal_exit(1, "Failed to sem_post in qxsem_post");
}

void qxsem_wait(qxsem_t *sem)
{
	// A signal handler running on this thread is no reason to stop waiting.
	while (sem_wait(sem)) {
		if (errno != EINTR)
			fatal_exit(1, "Failed to sem_wait in qxsem_wait");
	}
}

void qxsem_destroy(qxsem_t *sem)
{
	sem_destroy(sem);
}
