// The API control thread and the server's start: access rules, the
// listening socket with its bind retries, and the end with its clean-up
// and hand-off.
#include "api/api.h"

#include "api/access.h"
#include "api/serve.h"
#include "api/server.h"

#include "engine/run/globals.h"
#include "platform/listen.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

static const char UNAVAILABLE[] = " - API will not be available";

api_groups apigroups;

// The only place where the stop sequence may cancel the API thread:
// between two steps of the server, holding no lock.
void api_cancel_point(void)
{
	pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
	pthread_testcancel();
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

// Sleeps ms milliseconds in short steps, each a cancellation point.
void api_sleep(unsigned int ms)
{
	while (ms > 0) {
		unsigned int step = ms < 100 ? ms : 100;
		struct timespec ts = {0, (long)step * 1000000L};
		nanosleep(&ts, nullptr);
		ms -= step;
		api_cancel_point();
	}
}

bool check_api_groups(std::string *problem)
{
	api_groups groups;
	return build_api_groups(opt_api_groups, &groups, problem);
}

void api_check_options(void)
{
	std::string problem;
	if (!check_api_groups(&problem))
		quit(1, "%s", problem.c_str());
}

// Binds, retrying every 30 seconds for a little over a minute.
static bool bind_with_retries(int sock, uint32_t addr)
{
	time_t first = time(nullptr);
	while (!plat_listen_bind(sock, addr, opt_api_port)) {
		std::string err = socket_error_text();
		if (time(nullptr) - first > 61) {
			applog(LOG_LEVEL_ERROR, "API bind to port %d failed (%s)%s", opt_api_port,
			       err.c_str(), UNAVAILABLE);
			return false;
		}
		applog(LOG_LEVEL_WARNING, "API bind to port %d failed - trying again in 30sec",
		       opt_api_port);
		api_sleep(30000);
	}
	return true;
}

// The socket, bound and listening; -1 when the API cannot run.
static int open_listener(void)
{
	int sock = plat_listen_socket();
	if (sock < 0) {
		std::string err = socket_error_text();
		applog(LOG_LEVEL_ERROR, "API1 initialisation failed (%s)%s", err.c_str(),
		       UNAVAILABLE);
		return -1;
	}
	uint32_t addr = (opt_api_allow || opt_api_network) ? 0 : 0x7f000001u;
	if (!bind_with_retries(sock, addr)) {
		plat_close_socket(sock);
		return -1;
	}
	if (!plat_listen_start(sock, 100)) {
		std::string err = socket_error_text();
		applog(LOG_LEVEL_ERROR, "API3 initialisation failed (%s)%s", err.c_str(),
		       UNAVAILABLE);
		plat_close_socket(sock);
		return -1;
	}
	return sock;
}

void api(void)
{
	if (!opt_api_listen) {
		applog(LOG_LEVEL_DEBUG, "API not running%s", UNAVAILABLE);
		return;
	}

	std::string problem;
	if (!build_api_groups(opt_api_groups, &apigroups, &problem))
		quit(1, "%s", problem.c_str());

	api_server server;
	if (opt_api_allow) {
		server.allowed = parse_api_allow(opt_api_allow, apigroups);
		if (server.allowed.empty()) {
			applog(LOG_LEVEL_WARNING, "API not running (no valid IPs specified)%s",
			       UNAVAILABLE);
			return;
		}
	}

	api_sleep((unsigned int)(opt_log_interval > 0 ? opt_log_interval : 0) * 1000);
	server.listener = open_listener();
	if (server.listener < 0)
		return;

	if (opt_api_allow)
		applog(LOG_LEVEL_WARNING, "API running in IP access mode on port %d (%d)",
		       opt_api_port, server.listener);
	else if (opt_api_network)
		applog(LOG_LEVEL_WARNING,
		       "API running in UNRESTRICTED read access mode on port %d (%d)", opt_api_port,
		       server.listener);
	else
		applog(LOG_LEVEL_WARNING, "API running in local read access mode on port %d (%d)",
		       opt_api_port, server.listener);

	server.serve();
	server.tidyup();
	api_hand_off();
}

void *api_thread(void *userdata)
{
	(void)userdata;
	pthread_detach(pthread_self());
	// Cancelled only at api_cancel_point, never inside a handler.
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
	RenameThread("api");
	api();
	return nullptr;
}
