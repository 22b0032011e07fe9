// The lock wrappers: a failing lock call ends the process, it is never
// retried or returned to the caller.
#include "support/locks.h"
#include "support/fatal.h"

#include <sched.h>

// Wraps the pthread calls so that any non-zero result goes to fatal_exit and callers have nothing
// to test. Two of the unlocks also give up the processor, while mutex_unlock_noyield serves
// callers that want to run on.
void mutex_init(pthread_mutex_t *lock)
{
	if (pthread_mutex_init(lock, nullptr))
		fatal_exit(1, "Failed to pthread_mutex_init");
}

void rwlock_init(pthread_rwlock_t *lock)
{
	if (pthread_rwlock_init(lock, nullptr))
		fatal_exit(1, "Failed to pthread_rwlock_init");
}

void mutex_lock(pthread_mutex_t *lock)
{
	if (pthread_mutex_lock(lock))
		fatal_exit(1, "WTF MUTEX ERROR ON LOCK!");
}

void mutex_unlock_noyield(pthread_mutex_t *lock)
{
	if (pthread_mutex_unlock(lock))
		fatal_exit(1, "WTF MUTEX ERROR ON UNLOCK!");
}

void mutex_unlock(pthread_mutex_t *lock)
{
	mutex_unlock_noyield(lock);
	sched_yield();
}

void rd_lock(pthread_rwlock_t *lock)
{
	if (pthread_rwlock_rdlock(lock))
		fatal_exit(1, "WTF RDLOCK ERROR ON LOCK!");
}

void wr_lock(pthread_rwlock_t *lock)
{
	if (pthread_rwlock_wrlock(lock))
		fatal_exit(1, "WTF WRLOCK ERROR ON LOCK!");
}

void rw_unlock(pthread_rwlock_t *lock)
{
	if (pthread_rwlock_unlock(lock))
		fatal_exit(1, "WTF RWLOCK ERROR ON UNLOCK!");
	// Comes after the release, so a thread waiting for the lock has a chance to take it before
	// this one returns.
	sched_yield();
}
