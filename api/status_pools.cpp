// The "pools" command: one record per pool with its state, counters and
// protocol.
#include "api/commands.h"

#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_session.h"
#include "support/locks.h"
#include "support/shared.h"
#include "support/util.h"

// Walks the pool slots, passes over empty and removed ones, and prints a record for each pool that
// remains. For every pool it first takes the idle flag and the stratum state, each under its own
// lock, then builds the field list under stats_lock, and prints once that lock is released. The
// locks are taken one after another, so this code sets no nesting order between them.
static const char *pool_status(const struct pool *pool, bool idle)
{
	switch (load_shared(pool->enabled)) {
	case POOL_ENABLED:
		// Idle matters only for an enabled pool: one that is disabled and idle still reads
		// "Disabled".
		return idle ? "Dead" : "Alive";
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
	// The last '@' ends the password, so a password that contains one is hidden whole:
	// "u:p@x@host:80" becomes "u:********@host:80".
	size_t at = text.rfind('@');
	if (at == std::string::npos)
		return text;
	// The first colon starts the password. In "user@host:80" it comes after the '@', so there is
	// no password and the text is returned as it is.
	size_t colon = text.find(':');
	if (colon == std::string::npos || colon > at)
		return text;
	return text.substr(0, colon + 1) + "********" + text.substr(at);
}

// Built with stats_lock held: the counters (and the enabled state) change
// under it while mining goes on, so they are copied now, not read when the
// record is printed.
static api_field *pool_record(const struct pool *pool, int index, bool idle, bool stratum_active,
			      const std::string &stratum_url, uint64_t best_diff,
			      std::string *proxy_text)
{
	bool has_stratum = load_shared(pool->has_stratum);
	bool has_gbt = load_shared(pool->has_gbt);
	api_field *root = nullptr;
	root = api_add_int(root, "POOL", &index, true);
	root = api_add_escape(root, "URL", text_or_empty(pool->rpc_url), false);
	root = api_add_string(root, "Status", pool_status(pool, idle), false);
	int priority = load_shared(pool->priority);
	root = api_add_int(root, "Priority", &priority, true);
	root = api_add_string(root, "Long Poll", load_shared(pool->lp_path) ? "Y" : "N", false);
	root = api_add_uint(root, "Getworks", &pool->getworks, true);
	root = api_add_int(root, "Accepted", &pool->accepted, true);
	root = api_add_int(root, "Rejected", &pool->rejected, true);
	root = api_add_uint(root, "Discarded", &pool->discarded_work, true);
	root = api_add_uint(root, "Stale", &pool->stale_shares, true);
	root = api_add_uint(root, "Get Failures", &pool->get_failures, true);
	root = api_add_uint(root, "Remote Failures", &pool->remote_failures, true);
	root = api_add_escape(root, "User", text_or_empty(pool->rpc_user), false);
	root = api_add_time(root, "Last Share Time", &pool->last_share_time, true);
	root = api_add_int(root, "Diff1 Shares", &pool->diff1, true);
	if (pool->rpc_proxy) {
		*proxy_text = masked_proxy(pool->rpc_proxy);
		root = api_add_const(root, "Proxy Type", proxytype(pool->rpc_proxytype), false);
		root = api_add_escape(root, "Proxy", proxy_text->c_str(), false);
	} else {
		root = api_add_const(root, "Proxy Type", "", false);
		root = api_add_const(root, "Proxy", "", false);
	}
	root = api_add_diff(root, "Difficulty Accepted", &pool->diff_accepted, true);
	root = api_add_diff(root, "Difficulty Rejected", &pool->diff_rejected, true);
	root = api_add_diff(root, "Difficulty Stale", &pool->diff_stale, true);
	root = api_add_diff(root, "Last Share Difficulty", &pool->last_share_diff, true);
	root = api_add_bool(root, "Has Stratum", &has_stratum, true);
	root = api_add_bool(root, "Stratum Active", &stratum_active, true);
	root = api_add_escape(root, "Stratum URL", stratum_url.c_str(), false);
	root = api_add_bool(root, "Has GBT", &has_gbt, true);
	root = api_add_uint64(root, "Best Share", &best_diff, true);
	return root;
}

void poolstatus(api_reply *reply, char *, bool isjson, char)
{
	int count = pool_count();
	if (count == 0) {
		message(reply, 8, 0, nullptr, isjson);
		return;
	}
	struct pool **slots = pool_slots();

	message(reply, 7, 0, nullptr, isjson);
	bool io_open = open_section(reply, "POOLS", isjson, false);
	bool first = true;
	for (int i = 0; i < count; i++) {
		const struct pool *pool = slots[i];
		if (!pool || load_shared(pool->removed))
			continue;
		std::string proxy_text;
		// The flags change under the pool's state_lock, the counters under
		// stats_lock; the two are never held together here.
		mutex_lock(const_cast<pthread_mutex_t *>(&pool->state_lock));
		bool idle = load_shared(pool->idle);
		mutex_unlock(const_cast<pthread_mutex_t *>(&pool->state_lock));
		// The stratum connection state changes under the socket lock.
		mutex_lock(const_cast<pthread_mutex_t *>(&pool->socket_lock));
		bool stratum_active = load_shared(pool->stratum_active);
		mutex_unlock(const_cast<pthread_mutex_t *>(&pool->socket_lock));
		// A reconnect request replaces the URL on the receive thread.
		std::string stratum_url = stratum_active ? stratum_url_text(pool) : "";
		// The best share changes under control_lock, with the global one.
		gated_rlock(&control_lock);
		uint64_t best = pool->best_diff;
		gated_runlock(&control_lock);
		api_field *record;
		{
			mutex_guard counters(&stats_lock);
			record = pool_record(pool, i, idle, stratum_active, stratum_url, best,
					     &proxy_text);
		}
		print_data(record, reply, isjson, isjson && !first);
		first = false;
	}
	reply->close |= io_open;
}
