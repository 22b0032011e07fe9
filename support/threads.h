// Semaphores, thread records and the thread queue.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>
#include <time.h>

struct qxpu_info;
struct thread_q;

// Counting semaphore, process-private, created with count 0. Failures are
// fatal (status 1); qxsem_wait goes on waiting after a signal.
typedef sem_t qxsem_t;

void qxsem_init(qxsem_t *sem);
void qxsem_post(qxsem_t *sem);
void qxsem_wait(qxsem_t *sem);
void qxsem_destroy(qxsem_t *sem);

// One thread of the program. The records live in the engine's arrays for
// the whole run; a record's thread is created once by thr_info_create.
struct thr_info {
	int id;            // index in mining_thr; 0 for control threads
	int device_thread; // index of a mining thread within its device
	bool primary_thread;
	pthread_t pth;          // running thread; 0 when none or once it ended
	qxsem_t sem;            // start and pause semaphore of a mining thread
	struct thread_q *q;     // input queue (stage thread only)
	struct qxpu_info *qxpu; // device of a mining thread
	struct timeval last_report_tv;
	struct timeval sick_tv;
	bool pause;
	bool awaiting_work;
	bool unanswered; // the device did not answer the last scan
	double rolling;  // decaying hash rate, MH/s
	bool work_restart;
	bool sem_ready; // sem initialised and not yet destroyed
};

// qxsem_init on thr->sem, then starts start(arg) into thr->pth. Returns
// the thread creation result (0 on success). When the thread ends, for
// any reason, its pth goes back to 0, so a thread that ended is never
// cancelled.
int thr_info_create(thr_info *thr, pthread_attr_t *attr, void *(*start)(void *), void *arg);

// Requests cancellation of a running thread and empties pth; does not wait.
// Destroys sem only when no thread of the record can still wait on it
// (none was created, or it has ended). Safe on null and to call twice.
void thr_info_cancel(thr_info *thr);

// Every thread body announces its name here; the name is not used.
void RenameThread(const char *name);

// Thread queue: a FIFO of pointers (not owned by the queue) with a frozen
// state that refuses pushes. mutex and cond are used directly by callers
// that keep no items in it (the staged-work table's getq).
struct tq_link {
	struct tq_link *next;
	struct tq_link *prev;
};

struct tq_item {
	void *data;
	struct tq_link link;
};

struct thread_q {
	struct tq_link list; // circular; an empty head points to itself
	bool frozen;
	pthread_mutex_t mutex;
	pthread_cond_t cond;
	unsigned int wake_seq; // counts freezes, thaws and refused pushes
};

struct thread_q *tq_new(void);                 // null when out of memory
void tq_free(struct thread_q *tq);             // frees entries, not their data
bool tq_push(struct thread_q *tq, void *data); // false when frozen or out of memory
// Takes the head item. On an empty queue it waits until an item arrives,
// a freeze, thaw or refused push wakes it (null), or the absolute
// CLOCK_REALTIME deadline passes (null); abstime null waits without limit.
void *tq_pop(struct thread_q *tq, const struct timespec *abstime);
void tq_freeze(struct thread_q *tq);
void tq_thaw(struct thread_q *tq);
