// The gated read-write lock: the mutex is the gate that a waiting writer
// keeps shut, so new readers queue behind it instead of starving it.
#include "support/locks.h"

void gated_rlock(gated_rwlock *lock)
{
	mutex_lock(&lock->mutex);
	rd_lock(&lock->rwlock);
	mutex_unlock_noyield(&lock->mutex);
}

void gated_runlock(gated_rwlock *lock)
{
	rw_unlock(&lock->rwlock);
}

void gated_wlock(gated_rwlock *lock)
{
	mutex_lock(&lock->mutex);
	wr_lock(&lock->rwlock);
}

void gated_wunlock(gated_rwlock *lock)
{
	rw_unlock(&lock->rwlock);
	mutex_unlock(&lock->mutex);
}

void gated_ilock(gated_rwlock *lock)
{
	mutex_lock(&lock->mutex);
}

void gated_dlock(gated_rwlock *lock)
{
	rd_lock(&lock->rwlock);
	mutex_unlock_noyield(&lock->mutex);
}
