// The "pools" command: one record per pool with its state, counters and
// protocol.
#include "api/commands.h"

#include "engine/run/globals.h"
#include "pool/pool.h"

static const char *pool_status(const struct pool *pool)
{
	switch (pool->enabled) {
	case POOL_ENABLED:
		return pool->idle ? "Dead" : "Alive";
	case POOL_DISABLED:
		return "Disabled";
	case POOL_REJECTING:
		return "Rejecting";
	default:
		return "Unknown";
	}
}

// A proxy written as "user:password@host:port" shows its user and host,
// never its password.
std::string masked_proxy(const char *proxy)
{
	std::string text = proxy;
	size_t at = text.rfind('@');
	if (at == std::string::npos)
		return text;
	size_t colon = text.find(':');
	if (colon == std::string::npos || colon > at)
		return text;
	return text.substr(0, colon + 1) + "********" + text.substr(at);
}

static const char *text_or_empty(const char *text)
{
	return text ? text : "";
}

static api_field *pool_record(const struct pool *pool, int index, std::string *proxy_text)
{
	api_field *root = nullptr;
	root = api_add_int(root, "POOL", &index, true);
	root = api_add_escape(root, "URL", text_or_empty(pool->rpc_url), false);
	root = api_add_string(root, "Status", pool_status(pool), false);
	root = api_add_int(root, "Priority", &pool->priority, false);
	root = api_add_string(root, "Long Poll", pool->lp_path ? "Y" : "N", false);
	root = api_add_uint(root, "Getworks", &pool->getworks, false);
	root = api_add_int(root, "Accepted", &pool->accepted, false);
	root = api_add_int(root, "Rejected", &pool->rejected, false);
	root = api_add_uint(root, "Discarded", &pool->discarded_work, false);
	root = api_add_uint(root, "Stale", &pool->stale_shares, false);
	root = api_add_uint(root, "Get Failures", &pool->get_failures, false);
	root = api_add_uint(root, "Remote Failures", &pool->remote_failures, false);
	root = api_add_escape(root, "User", text_or_empty(pool->rpc_user), false);
	root = api_add_time(root, "Last Share Time", &pool->last_share_time, false);
	root = api_add_int(root, "Diff1 Shares", &pool->diff1, false);
	if (pool->rpc_proxy) {
		*proxy_text = masked_proxy(pool->rpc_proxy);
		root = api_add_const(root, "Proxy Type", proxytype(pool->rpc_proxytype), false);
		root = api_add_escape(root, "Proxy", proxy_text->c_str(), false);
	} else {
		root = api_add_const(root, "Proxy Type", "", false);
		root = api_add_const(root, "Proxy", "", false);
	}
	root = api_add_diff(root, "Difficulty Accepted", &pool->diff_accepted, false);
	root = api_add_diff(root, "Difficulty Rejected", &pool->diff_rejected, false);
	root = api_add_diff(root, "Difficulty Stale", &pool->diff_stale, false);
	root = api_add_diff(root, "Last Share Difficulty", &pool->last_share_diff, false);
	root = api_add_bool(root, "Has Stratum", &pool->has_stratum, false);
	root = api_add_bool(root, "Stratum Active", &pool->stratum_active, false);
	if (pool->stratum_active && pool->stratum_url)
		root = api_add_escape(root, "Stratum URL", pool->stratum_url, false);
	else
		root = api_add_const(root, "Stratum URL", "", false);
	root = api_add_bool(root, "Has GBT", &pool->has_gbt, false);
	root = api_add_uint64(root, "Best Share", &pool->best_diff, true);
	return root;
}

void poolstatus(api_reply *reply, char *, bool isjson, char)
{
	int count = __atomic_load_n(&total_pools, __ATOMIC_ACQUIRE);
	if (count == 0) {
		message(reply, 8, 0, nullptr, isjson);
		return;
	}
	struct pool **slots = __atomic_load_n(&pools, __ATOMIC_ACQUIRE);

	message(reply, 7, 0, nullptr, isjson);
	bool io_open = open_section(reply, "POOLS", isjson, false);
	bool first = true;
	for (int i = 0; i < count; i++) {
		const struct pool *pool = slots[i];
		if (!pool || pool->removed)
			continue;
		std::string proxy_text;
		print_data(pool_record(pool, i, &proxy_text), reply, isjson, isjson && !first);
		first = false;
	}
	reply->close |= io_open;
}
