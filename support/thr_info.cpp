// Thread records: creation, cancellation and the bookkeeping that keeps a
// record's handle valid only while its thread runs.
#include "support/threads.h"
#include "support/locks.h"

#include <errno.h>
#include <new>

// Guards every record's pth and sem_ready against the thread's own end.
// Held only for a few instructions, with cancellation disabled.
static pthread_mutex_t records_lock = PTHREAD_MUTEX_INITIALIZER;

struct thr_start {
	thr_info *thr;
	void *(*body)(void *);
	void *arg;
};

// Runs when the thread ends, by return, pthread_exit or cancellation: from
// here on nobody may cancel it, since its handle may be reused.
static void thr_ended(void *record)
{
	thr_info *thr = static_cast<thr_info *>(record);
	int ignored;

	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
	mutex_lock(&records_lock);
	// Stored atomically: a test may watch the handle go without the lock.
	if (thr->pth && pthread_equal(thr->pth, pthread_self()))
		__atomic_store_n(&thr->pth, 0, __ATOMIC_RELEASE);
	mutex_unlock_noyield(&records_lock);
}

static void *thr_run(void *start_block)
{
	thr_start start = *static_cast<thr_start *>(start_block);
	void *result;

	delete static_cast<thr_start *>(start_block);
	pthread_cleanup_push(thr_ended, start.thr);
	result = start.body(start.arg);
	pthread_cleanup_pop(1);
	return result;
}

int thr_info_create(thr_info *thr, pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
	thr_start *start_block = new (std::nothrow) thr_start{thr, start, arg};
	int cancel_state;
	int err;

	if (!start_block)
		return ENOMEM;
	qxsem_init(&thr->sem);
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
	// Held until pth is stored, so a thread that ends at once still finds
	// its own handle to clear.
	mutex_lock(&records_lock);
	thr->sem_ready = true;
	err = pthread_create(&thr->pth, attr, thr_run, start_block);
	if (err) {
		thr->pth = 0;
		delete start_block;
	}
	mutex_unlock_noyield(&records_lock);
	pthread_setcancelstate(cancel_state, nullptr);
	return err;
}

void thr_info_cancel(thr_info *thr)
{
	int cancel_state;

	if (!thr)
		return;
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
	mutex_lock(&records_lock);
	if (thr->pth) {
		pthread_cancel(thr->pth);
		thr->pth = 0;
		// The thread goes on until it reaches its cancellation and may
		// wait on sem until then: the semaphore is left alone for good.
		thr->sem_ready = false;
	} else if (thr->sem_ready) {
		qxsem_destroy(&thr->sem);
		thr->sem_ready = false;
	}
	mutex_unlock_noyield(&records_lock);
	pthread_setcancelstate(cancel_state, nullptr);
}

void RenameThread(const char *)
{
	// Threads keep the program's name.
}
