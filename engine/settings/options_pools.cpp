// Option callbacks that fill pools: the n-th "--url", "--user", "--pass"
// and "--userpass" value goes to the n-th pool, which is added when needed.
// A pool object of a configuration file is filled as a whole instead, so
// that no credentials slide onto another object's server. A pool that the
// configuration names a second time is the one named first (a saved file
// loaded beside the command line that it was saved from names every pool
// again).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_set>

#include "engine/run/globals.h"
#include "engine/settings/options.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "support/logging.h"

static const char both_forms[] = "Use only user + pass or userpass, but not both";

// The file pool whose object is being applied, if any, and every pool a
// file added (records are never freed, so the pointers stay unique).
static struct pool *file_pool;
static std::unordered_set<const struct pool *> &file_pools =
	*new std::unordered_set<const struct pool *>;

struct pool *begin_file_pool(void)
{
	struct pool *outer = file_pool;
	file_pool = add_pool();
	file_pools.insert(file_pool);
	return outer;
}

struct pool *suspend_file_pool(void)
{
	struct pool *outer = file_pool;
	file_pool = nullptr;
	return outer;
}

static bool same_text(const char *a, const char *b)
{
	return a == b || (a && b && !strcmp(a, b));
}

static bool named_in_full(const pool *pool)
{
	return pool->rpc_url && pool->rpc_user && pool->rpc_pass;
}

// The same server (and proxy to it) with the same credentials.
static bool same_pool(const pool *a, const pool *b)
{
	return same_text(a->rpc_url, b->rpc_url) && same_text(a->rpc_user, b->rpc_user) &&
	       same_text(a->rpc_pass, b->rpc_pass) && a->rpc_proxytype == b->rpc_proxytype &&
	       same_text(a->rpc_proxy, b->rpc_proxy);
}

// Once a mention of a pool is whole, a pool named the same way before it
// makes it a repeat, which is taken out again. Only the newest pool goes
// without renumbering the others, and a mention ends as the newest pool
// unless the values of two pools were interleaved; such a repeat stays.
static void skip_if_repeated(pool *pool)
{
	int n = total_pools;
	if (!named_in_full(pool) || n < 2 || pools[n - 1] != pool)
		return;
	for (int i = 0; i < n - 1; i++) {
		if (named_in_full(pools[i]) && same_pool(pools[i], pool)) {
			applog(LOG_LEVEL_NOTICE, "Pool %s already configured, not added again",
			       pool->rpc_url);
			remove_pool(pool);
			// Its values went to its slot, which the next pool takes.
			for (int *count :
			     {&total_urls, &total_users, &total_passes, &total_userpasses})
				*count = std::min(*count, total_pools);
			return;
		}
	}
}

void end_file_pool(struct pool *outer)
{
	if (file_pool)
		skip_if_repeated(file_pool);
	file_pool = outer;
}

// The pool that the count-th value of one option fills; pools that a file
// described are passed over.
static pool *pool_for(int *count)
{
	for (;;) {
		(*count)++;
		while (*count > total_pools)
			add_pool();
		if (!file_pools.count(pools[*count - 1]))
			return pools[*count - 1];
	}
}

static bool user_pass_taken(void)
{
	return total_users || total_passes || file_pool_user_pass;
}

static bool userpass_taken(void)
{
	return total_userpasses || file_pool_userpass;
}

static bool has_scheme(const char *url)
{
	return !strncmp(url, "http://", 7) || !strncmp(url, "https://", 8);
}

static void fill_url(pool *pool, const char *text)
{
	// The proxy splitter cuts the text in place: give it a copy of its own.
	char *copy = strdup(text);
	if (!copy)
		quit(1, "Failed to malloc httpinput");
	char *url = get_proxy(copy, pool);
	if (pool_side()->detect_stratum(pool, url)) {
		free(copy); // the pool holds its own copy of a stratum URL
		return;
	}
	if (has_scheme(url)) {
		pool->rpc_url = url;
		return;
	}
	size_t size = strlen("http://") + 248 + 1;
	char *http = static_cast<char *>(malloc(size));
	if (!http)
		quit(1, "Failed to malloc httpinput");
	snprintf(http, size, "http://%.248s", url);
	free(copy);
	pool->rpc_url = http;
}

// After a value of the command line: its pool may be whole now. A file's
// pool object is looked at when it ends.
static void command_line_value_taken(pool *pool)
{
	if (!file_pool)
		skip_if_repeated(pool);
}

char *set_url(const char *text, void *)
{
	if (char *problem = unsavable_value(text))
		return problem;
	pool *pool = file_pool ? file_pool : pool_for(&total_urls);
	fill_url(pool, text);
	command_line_value_taken(pool);
	return nullptr;
}

// The pool a credential value fills: the file pool in scope, else the
// count-th pool of the command line.
static pool *credential_pool(int *count, bool *file_form)
{
	if (!file_pool)
		return pool_for(count);
	*file_form = true;
	return file_pool;
}

char *set_user(const char *text, void *)
{
	if (char *problem = unsavable_value(text))
		return problem;
	if (userpass_taken())
		return option_problem(both_forms);
	pool *pool = credential_pool(&total_users, &file_pool_user_pass);
	pool->rpc_user = const_cast<char *>(text);
	command_line_value_taken(pool);
	return nullptr;
}

char *set_pass(const char *text, void *)
{
	if (char *problem = unsavable_value(text))
		return problem;
	if (userpass_taken())
		return option_problem(both_forms);
	pool *pool = credential_pool(&total_passes, &file_pool_user_pass);
	pool->rpc_pass = const_cast<char *>(text);
	command_line_value_taken(pool);
	return nullptr;
}

// The user name ends at the first ":"; the rest, colons included, is the
// password.
char *set_userpass(const char *text, void *)
{
	if (char *problem = unsavable_value(text))
		return problem;
	if (user_pass_taken())
		return option_problem(both_forms);
	pool *pool = credential_pool(&total_userpasses, &file_pool_userpass);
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
	command_line_value_taken(pool);
	return nullptr;
}
