// The signal thread: SIGINT and SIGTERM are blocked in every thread and
// taken here with sigwait, so the engine's handler runs on an ordinary
// thread and may take locks, log and end the process.
#include "platform/platform.h"
#include "platform/signal_state.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>

static plat_signal_fn handler_fn;
static sigset_t taken_signals; // SIGINT and SIGTERM
static sigset_t mask_before;   // of the thread that ran the set-up
static struct sigaction int_before, term_before, pipe_before;
static bool set_up;

static void *run_handler(void *arg)
{
	handler_fn((int)(intptr_t)arg);
	return nullptr;
}

static int start_detached(void *(*body)(void *), void *arg)
{
	pthread_attr_t attr;
	pthread_t thread;
	int err = pthread_attr_init(&attr);

	if (err)
		return err;
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	err = pthread_create(&thread, &attr, body, arg);
	pthread_attr_destroy(&attr);
	return err;
}

// A signal after the first: do what the process would have done before
// the set-up. The default disposition ends the process here and now.
static void act_as_before(int sig)
{
	const struct sigaction *before = sig == SIGINT ? &int_before : &term_before;
	sigset_t one;

	sigaction(sig, before, nullptr);
	if (!(before->sa_flags & SA_SIGINFO) && before->sa_handler == SIG_IGN)
		return;
	sigemptyset(&one);
	sigaddset(&one, sig);
	pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
	raise(sig);
	pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

static void *signal_thread(void *)
{
	bool first = true;

	for (;;) {
		int sig;

		if (sigwait(&taken_signals, &sig) != 0)
			continue;
		if (!first) {
			act_as_before(sig);
			continue;
		}
		first = false;
		// The handler may run for long (the stop sequence); keep this
		// thread free for a second signal.
		if (start_detached(run_handler, (void *)(intptr_t)sig) != 0)
			handler_fn(sig);
	}
	return nullptr;
}

int plat_signals_start(plat_signal_fn on_signal)
{
	struct sigaction ignore = {};
	int err;

	if (set_up)
		return EBUSY;
	handler_fn = on_signal;
	sigemptyset(&taken_signals);
	sigaddset(&taken_signals, SIGINT);
	sigaddset(&taken_signals, SIGTERM);
	sigaction(SIGINT, nullptr, &int_before);
	sigaction(SIGTERM, nullptr, &term_before);

	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGPIPE, &ignore, &pipe_before);

	err = pthread_sigmask(SIG_BLOCK, &taken_signals, &mask_before);
	if (err)
		return err;
	set_up = true;
	return start_detached(signal_thread, nullptr);
}

void signals_put_back(sigset_t *mask_now)
{
	pthread_sigmask(SIG_SETMASK, nullptr, mask_now);
	if (!set_up)
		return;
	sigaction(SIGPIPE, &pipe_before, nullptr);
	pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

void signals_take_again(const sigset_t *mask_now)
{
	struct sigaction ignore = {};

	if (set_up) {
		ignore.sa_handler = SIG_IGN;
		sigemptyset(&ignore.sa_mask);
		sigaction(SIGPIPE, &ignore, nullptr);
	}
	pthread_sigmask(SIG_SETMASK, mask_now, nullptr);
}
