// A wall clock the end-to-end tests control, preloaded into the program:
// every read of the time of day (clock_gettime on the real-time clock,
// gettimeofday, time) comes out shifted by a number of seconds that the
// test writes into a file, so a test can move the program to 07:59 or let
// two minutes pass at once. Waits with an absolute real-time deadline are
// shifted back, so a deadline the program computed from the shifted clock
// still falls due on time. Monotonic clocks and relative sleeps are left
// alone.
//
// QX_CLOCK_FILE names the file: 8 bytes, the shift in seconds as a
// little-endian signed 64-bit integer, rewritten in place by the test and
// read through a shared mapping on every clock read. Without the variable
// (or with a file that cannot be mapped) the clock is not shifted.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace
{

const volatile int64_t *map_shift()
{
	const char *path = getenv("QX_CLOCK_FILE");
	if (!path)
		return nullptr;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	void *mapped = mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
	close(fd);
	return mapped == MAP_FAILED ? nullptr : static_cast<const volatile int64_t *>(mapped);
}

int64_t shift_secs()
{
	static const volatile int64_t *shift = map_shift();
	return shift ? *shift : 0;
}

template <typename Fn> Fn next_fn(const char *name, const char *version = nullptr)
{
	void *found = version ? dlvsym(RTLD_NEXT, name, version) : nullptr;
	if (!found)
		found = dlsym(RTLD_NEXT, name);
	if (!found)
		abort();
	return reinterpret_cast<Fn>(found);
}

bool real_time_clock(clockid_t id)
{
	return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

// The real deadline of an absolute time read from the shifted clock.
struct timespec real_deadline(const struct timespec *shifted)
{
	struct timespec real = *shifted;
	real.tv_sec -= shift_secs();
	return real;
}

} // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec *ts)
{
	static auto real = next_fn<int (*)(clockid_t, struct timespec *)>("clock_gettime");
	int rc = real(id, ts);
	if (rc == 0 && real_time_clock(id))
		ts->tv_sec += shift_secs();
	return rc;
}

int gettimeofday(struct timeval *tv, void *tz)
{
	static auto real = next_fn<int (*)(struct timeval *, void *)>("gettimeofday");
	int rc = real(tv, tz);
	if (rc == 0)
		tv->tv_sec += shift_secs();
	return rc;
}

time_t time(time_t *out)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	if (out)
		*out = now.tv_sec;
	return now.tv_sec;
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
			   const struct timespec *abstime)
{
	static auto real =
		next_fn<int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *)>(
			"pthread_cond_timedwait", "GLIBC_2.3.2");
	struct timespec deadline = real_deadline(abstime);
	return real(cond, mutex, &deadline);
}

int sem_timedwait(sem_t *sem, const struct timespec *abstime)
{
	static auto real = next_fn<int (*)(sem_t *, const struct timespec *)>("sem_timedwait");
	struct timespec deadline = real_deadline(abstime);
	return real(sem, &deadline);
}

} // extern "C"
