// "quit" and "restart": the answers that end the server, and the
// short-lived thread that stops or restarts the program once the server
// has closed its socket.
#include "api/commands.h"
#include "api/server.h"

#include "engine/run/globals.h"
#include "engine/run/restart.h"
#include "engine/run/shutdown.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"

#include <pthread.h>

bool bye;
bool do_a_quit;
bool do_a_restart;

// The record of the hand-off thread; it runs once per process.
static struct thr_info hand_off_thr;

void doquit(api_reply *reply, char *, bool isjson, char)
{
	reply->reset();
	io_add(reply, isjson ? "{\"BYE\"" : "BYE");
	bye = true;
	do_a_quit = true;
}

void dorestart(api_reply *reply, char *, bool isjson, char)
{
	reply->reset();
	io_add(reply, isjson ? "{\"RESTART\"" : "RESTART");
	bye = true;
	do_a_restart = true;
}

static void wait_for_api_end(void)
{
	mutex_lock(&quit_restart_lock);
	mutex_unlock(&quit_restart_lock);
}

static void *restart_thread(void *)
{
	wait_for_api_end();
	applog(LOG_LEVEL_DEBUG, "API: restarting quoxel");
	app_restart();
}

static void *quit_thread(void *)
{
	wait_for_api_end();
	applog(LOG_LEVEL_DEBUG, "API: killing quoxel");
	kill_work();
}

void api_hand_off(void)
{
	applog(LOG_LEVEL_DEBUG, "API: terminating due to: %s",
	       do_a_quit ? "QUIT" : (do_a_restart ? "RESTART" : "BYE"));
	if (!do_a_quit && !do_a_restart)
		return;

	mutex_lock(&quit_restart_lock);
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	int err = thr_info_create(&hand_off_thr, &attr, do_a_restart ? restart_thread : quit_thread,
				  nullptr);
	pthread_attr_destroy(&attr);
	if (err) {
		mutex_unlock(&quit_restart_lock);
		if (do_a_restart)
			quit(1, "API failed to initiate a restart - aborting");
		quit(1, "API failed to initiate a clean quit - aborting");
	}
	mutex_unlock(&quit_restart_lock);
}
