// Pool probing and the pool watcher, for now in their smallest form: the
// stratum URL check, a pool test that finds no pool alive (the protocol
// probes come later), and a pool watcher that only waits to be stopped.
#include "pool/poolwatch.h"

#include "pool/pool.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"

#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>

static char *dup_text(const char *text, size_t len)
{
	char *copy = strndup(text, len);
	if (!copy)
		quit(1, "Failed to malloc in detect_stratum");
	return copy;
}

// Splits "scheme://host:port/path" into host and port ("80" when none).
static bool split_host_port(struct pool *pool, const char *url)
{
	const char *host = strstr(url, "://");
	host = host ? host + 3 : url;
	size_t host_len = strcspn(host, ":/");
	if (!host_len)
		return false;

	const char *port = "80";
	size_t port_len = 2;
	if (host[host_len] == ':') {
		port = host + host_len + 1;
		port_len = strcspn(port, "/");
		if (!port_len)
			return false;
	}
	free(pool->stratum_host);
	free(pool->stratum_port);
	pool->stratum_host = dup_text(host, host_len);
	pool->stratum_port = dup_text(port, port_len);
	return true;
}

bool detect_stratum(struct pool *pool, char *url)
{
	if (!url || !split_host_port(pool, url))
		return false;
	if (strncasecmp(url, "stratum+tcp://", strlen("stratum+tcp://")) != 0)
		return false;

	pool->rpc_url = dup_text(url, strlen(url));
	pool->has_stratum = true;
	pool->stratum_url = pool->stratum_host;
	return true;
}

void *test_pool_thread(void *arg)
{
	(void)arg;
	return nullptr;
}

void *watchpool_thread(void *userdata)
{
	(void)userdata;
	RenameThread("watchpool");
	for (;;) {
		// Cancelled only here, where it holds nothing.
		pthread_testcancel();
		nmsleep(30000);
	}
	return nullptr;
}
