// Option callbacks that fill pools: the n-th "--url", "--user", "--pass"
// and "--userpass" value goes to the n-th pool, which is added when needed.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/run/globals.h"
#include "engine/settings/options.h"
#include "pool/pool.h"
#include "pool/poolwatch.h"
#include "support/logging.h"

static const char both_forms[] = "Use only user + pass or userpass, but not both";

// The pool that the count-th value of one option fills.
static pool *pool_for(int *count)
{
	(*count)++;
	while (*count > total_pools)
		add_pool();
	return pools[*count - 1];
}

static bool has_scheme(const char *url)
{
	return !strncmp(url, "http://", 7) || !strncmp(url, "https://", 8);
}

char *set_url(const char *text, void *)
{
	pool *pool = pool_for(&total_urls);
	// The proxy splitter cuts the text in place: give it a copy of its own.
	char *copy = strdup(text);
	if (!copy)
		quit(1, "Failed to malloc httpinput");
	char *url = get_proxy(copy, pool);
	if (detect_stratum(pool, url)) {
		free(copy); // the pool holds its own copy of a stratum URL
		return nullptr;
	}
	if (has_scheme(url)) {
		pool->rpc_url = url;
		return nullptr;
	}
	size_t size = strlen("http://") + 248 + 1;
	char *http = static_cast<char *>(malloc(size));
	if (!http)
		quit(1, "Failed to malloc httpinput");
	snprintf(http, size, "http://%.248s", url);
	free(copy);
	pool->rpc_url = http;
	return nullptr;
}

char *set_user(const char *text, void *)
{
	if (total_userpasses)
		return option_problem(both_forms);
	pool_for(&total_users)->rpc_user = const_cast<char *>(text);
	return nullptr;
}

char *set_pass(const char *text, void *)
{
	if (total_userpasses)
		return option_problem(both_forms);
	pool_for(&total_passes)->rpc_pass = const_cast<char *>(text);
	return nullptr;
}

// The user name ends at the first ":"; the rest, colons included, is the
// password.
char *set_userpass(const char *text, void *)
{
	if (total_users || total_passes)
		return option_problem(both_forms);
	pool *pool = pool_for(&total_userpasses);
	pool->rpc_userpass = const_cast<char *>(text);
	const char *colon = strchr(text, ':');
	if (!*text || colon == text)
		return option_problem("Failed to find : delimited user info");
	if (!colon || !colon[1])
		return option_problem("Failed to find : delimited pass info");
	char *user = strndup(text, (size_t)(colon - text));
	if (!user)
		quit(1, "Failed to malloc userpass");
	pool->rpc_user = user;
	pool->rpc_pass = const_cast<char *>(colon + 1);
	return nullptr;
}
