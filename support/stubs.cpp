// Stand-in bodies while the support library is written.
#include "support/logging.h"
#include "support/locks.h"
#include "support/threads.h"
#include "support/util.h"
#include "support/sha2.h"
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Gives the support library's interface minimal bodies. Logging, locks, semaphores, sleeps and
// time arithmetic map directly to libc and pthread calls, while the queue functions, hex2bin,
// fulltest and the SHA-256 calls do no real work and give fixed results. Text from quit and applog
// alike ends in the printf of _applog.
int opt_log_level = LOG_LEVEL_NOTICE;
bool opt_log_output, opt_debug, opt_quiet;
pthread_mutex_t console_lock = PTHREAD_MUTEX_INITIALIZER;

// Ignores the level; applog has already filtered by it through log_wanted.
void _applog(int, const char *text) { printf("%s\n", text); }
void quit(int status, const char *format, ...)
{
	char buf[LOGBUFSIZ];
	va_list ap;
	va_start(ap, format);
	vsnprintf(buf, sizeof(buf), format, ap);
	va_end(ap);
	_applog(LOG_LEVEL_ERROR, buf);
	_quit(status);
	// Reached only if _quit returns; quit is declared noreturn and must not come back to its
	// caller.
	_exit(status);
}
void log_format(char *buf, size_t size, const char *text) { snprintf(buf, size, "%s", text); }
void log_format_args(char *buf, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	vsnprintf(buf, size, format, ap);
	va_end(ap);
}
void mutex_init(pthread_mutex_t *l) { pthread_mutex_init(l, nullptr); }
void rwlock_init(pthread_rwlock_t *l) { pthread_rwlock_init(l, nullptr); }
void mutex_lock(pthread_mutex_t *l) { pthread_mutex_lock(l); }
void mutex_unlock(pthread_mutex_t *l) { pthread_mutex_unlock(l); }
void mutex_unlock_noyield(pthread_mutex_t *l) { pthread_mutex_unlock(l); }
void rd_lock(pthread_rwlock_t *l) { pthread_rwlock_rdlock(l); }
void wr_lock(pthread_rwlock_t *l) { pthread_rwlock_wrlock(l); }
void rw_unlock(pthread_rwlock_t *l) { pthread_rwlock_unlock(l); }
void gated_rlock(gated_rwlock *l) { mutex_lock(&l->mutex); rd_lock(&l->rwlock); mutex_unlock_noyield(&l->mutex); }
void gated_runlock(gated_rwlock *l) { rw_unlock(&l->rwlock); }
void gated_wlock(gated_rwlock *l) { mutex_lock(&l->mutex); wr_lock(&l->rwlock); }
// Frees the rwlock first, so whoever gets the mutex next does not find it still held by this
// writer.
void gated_wunlock(gated_rwlock *l) { rw_unlock(&l->rwlock); mutex_unlock(&l->mutex); }
void gated_ilock(gated_rwlock *l) { mutex_lock(&l->mutex); }
// Takes the read lock before dropping the mutex, so no gated_wlock caller can get in between the
// two holds.
void gated_dlock(gated_rwlock *l) { rd_lock(&l->rwlock); mutex_unlock_noyield(&l->mutex); }
void qxsem_init(qxsem_t *s) { sem_init(s, 0, 0); }
void qxsem_post(qxsem_t *s) { sem_post(s); }
// Starts again after an interrupted wait, so returning means a post was consumed.
void qxsem_wait(qxsem_t *s) { while (sem_wait(s) != 0) {} }
void qxsem_destroy(qxsem_t *s) { sem_destroy(s); }
// The semaphore is set up before the thread exists, so the new thread can use it at once. Returns
// pthread_create's result, zero on success.
int thr_info_create(thr_info *thr, pthread_attr_t *attr, void *(*start)(void *), void *arg)
{ qxsem_init(&thr->sem); thr->sem_ready = true; return pthread_create(&thr->pth, attr, start, arg); }
void thr_info_cancel(thr_info *) {}
void RenameThread(const char *) {}
struct thread_q *tq_new(void) { return nullptr; }
void tq_free(struct thread_q *) {}
bool tq_push(struct thread_q *, void *) { return false; }
void *tq_pop(struct thread_q *, const struct timespec *) { return nullptr; }
void tq_freeze(struct thread_q *) {}
void tq_thaw(struct thread_q *) {}
void qxtime(struct timeval *tv) { gettimeofday(tv, nullptr); }
void nmsleep(unsigned int ms) { usleep(ms * 1000u); }
void nusleep(unsigned int us) { usleep(us); }
// The result, a - b, replaces b: sleep_for passes the deadline and now, then reads the time left
// from now.
void subtime(struct timeval *a, struct timeval *b) { timersub(a, b, b); }
void addtime(struct timeval *a, struct timeval *b) { timeradd(a, b, b); }
bool time_more(const struct timeval *a, const struct timeval *b) { return timercmp(a, b, >); }
bool time_less(const struct timeval *a, const struct timeval *b) { return timercmp(a, b, <); }
void copy_time(struct timeval *d, const struct timeval *s) { *d = *s; }
// A negative microsecond part corrects the whole seconds: 5.1 s less 3.9 s is 2 - 0.8 = 1.2.
double tdiff(const struct timeval *e, const struct timeval *s) { return (e->tv_sec - s->tv_sec) + (e->tv_usec - s->tv_usec) / 1000000.0; }
double us_tdiff(const struct timeval *e, const struct timeval *s) { return tdiff(e, s) * 1000000.0; }
// Each sprintf overwrites the terminator of the one before; for len 0 the zeroed buffer is already
// an empty string.
char *bin2hex(const unsigned char *p, size_t len)
{ char *s = (char *)calloc(2 * len + 4, 1); for (size_t i = 0; i < len; i++) sprintf(s + 2 * i, "%02x", p[i]); return s; }
bool hex2bin(unsigned char *, const char *, size_t) { return false; }
bool fulltest(const unsigned char *, const unsigned char *) { return false; }
// ptr is freed only after its text is copied, and a new block is returned even when s is empty.
char *realloc_strcat(char *ptr, const char *s)
{ char *n = (char *)malloc(strlen(ptr) + strlen(s) + 1); strcpy(n, ptr); strcat(n, s); free(ptr); return n; }
void sha2_starts(sha2_ctx *) {}
void sha2_update(sha2_ctx *, const unsigned char *, int) {}
void sha2_finish(sha2_ctx *, unsigned char out[32]) { memset(out, 0, 32); }
void sha2(const unsigned char *, int, unsigned char out[32]) { memset(out, 0, 32); }
