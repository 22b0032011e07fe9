// Lock wrappers whose failures are fatal, and the gated read-write lock.
// Every mutex and read-write lock of the program goes through these.
#pragma once

#include <pthread.h>

// Any non-zero result of the underlying call logs a fixed error text and
// ends the process with status 1; none of these returns a failure.
void mutex_init(pthread_mutex_t *lock);
void rwlock_init(pthread_rwlock_t *lock);
void mutex_lock(pthread_mutex_t *lock);
void mutex_unlock(pthread_mutex_t *lock); // yields after unlocking
void mutex_unlock_noyield(pthread_mutex_t *lock);
void rd_lock(pthread_rwlock_t *lock);
void wr_lock(pthread_rwlock_t *lock);
void rw_unlock(pthread_rwlock_t *lock); // yields after unlocking

// A mutex in front of a read-write lock: a reader passes the mutex only
// to take its read lock, a writer keeps it for the whole write, so once a
// writer waits no new reader gets in. Initialise mutex, then rwlock.
struct gated_rwlock {
	pthread_mutex_t mutex;
	pthread_rwlock_t rwlock;
};

void gated_rlock(gated_rwlock *lock);   // read hold
void gated_runlock(gated_rwlock *lock); // ends a read hold or a gated_dlock hold
void gated_wlock(gated_rwlock *lock);   // write hold (mutex and rwlock)
void gated_wunlock(gated_rwlock *lock);
void gated_ilock(gated_rwlock *lock); // intermediate hold: mutex only
void gated_dlock(gated_rwlock *lock); // from gated_ilock down to a read hold

// Scoped holds for C++ callers; they release on every way out of a scope.
class mutex_guard
{
public:
	explicit mutex_guard(pthread_mutex_t *lock) : lock_(lock)
	{
		mutex_lock(lock_);
	}
	~mutex_guard()
	{
		mutex_unlock(lock_);
	}
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	pthread_mutex_t *lock_;
};

class rd_guard
{
public:
	explicit rd_guard(pthread_rwlock_t *lock) : lock_(lock)
	{
		rd_lock(lock_);
	}
	~rd_guard()
	{
		rw_unlock(lock_);
	}
	rd_guard(const rd_guard &) = delete;
	rd_guard &operator=(const rd_guard &) = delete;

private:
	pthread_rwlock_t *lock_;
};

class wr_guard
{
public:
	explicit wr_guard(pthread_rwlock_t *lock) : lock_(lock)
	{
		wr_lock(lock_);
	}
	~wr_guard()
	{
		rw_unlock(lock_);
	}
	wr_guard(const wr_guard &) = delete;
	wr_guard &operator=(const wr_guard &) = delete;

private:
	pthread_rwlock_t *lock_;
};
