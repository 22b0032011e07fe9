// Fuzz target: the parameters of the API's control commands "switchpool",
// "poolpriority", "setconfig", "zero" and "save", in either request form,
// through the API's request dispatch for a client with write access,
// against a table of three pools set up afresh for every input. Whatever
// the parameter, the pools' priorities stay a permutation, the current
// pool is one of them, a setting takes only a value the command allows,
// and a JSON reply is JSON. "save" writes only into the target's own
// temporary directory: a name with a "/" is not sent, and whatever a save
// wrote is removed after each input.
#include "api/server.h"
#include "engine/pools/pool.h"
#include "engine/run/globals.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pool.h"
#include "support/locks.h"
#include "support/threads.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <jansson.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char *const commands[] = {"switchpool", "poolpriority", "setconfig", "zero", "save"};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	char dir[] = "/tmp/qx-fuzz-api-XXXXXX";
	if (!mkdtemp(dir) || chdir(dir) != 0)
		abort();
	fuzz_pool("http://pool.example:8332", false);
	fuzz_pool("stratum+tcp://pool.example:3333", true);
	fuzz_pool("http://backup.example:8332", false);
	for (int i = 0; i < total_pools; i++) {
		pools[i]->rpc_user = strdup("miner");
		pools[i]->rpc_pass = strdup("secret");
	}
	// A switch of pools drops the old pool's staged work.
	getq = tq_new();
	stgd_lock = &getq->mutex;
	return 0;
}

static void fresh_table(void)
{
	for (int i = 0; i < total_pools; i++) {
		pools[i]->priority = i;
		pools[i]->enabled = POOL_ENABLED;
	}
	enabled_pools = total_pools;
	gated_wlock(&control_lock);
	currentpool = pools[0];
	gated_wunlock(&control_lock);
	opt_queue = 1;
	opt_scantime = 60;
	opt_expiry = 120;
}

// A saved file is the running configuration, for its owner only.
static void check_saved(const std::string &name)
{
	struct stat st;
	json_error_t err;
	json_t *config = json_load_file(name.c_str(), 0, &err);
	if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) ||
	    json_array_size(json_object_get(config, "pools")) != (size_t)total_pools)
		abort();
	json_decref(config);
}

// Everything a save left in the working directory (only plain files are
// ever written there).
static void remove_saves(void)
{
	DIR *dir = opendir(".");
	if (!dir)
		abort();
	std::vector<std::string> names;
	while (struct dirent *entry = readdir(dir))
		if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
			names.push_back(entry->d_name);
	closedir(dir);
	for (const std::string &name : names) {
		check_saved(name);
		unlink(name.c_str());
	}
}

static bool wanted(const api_request &req)
{
	for (const char *name : commands)
		if (req.command == name)
			return req.command != "save" || req.param.find('/') == std::string::npos;
	return false;
}

static void check_table(void)
{
	std::vector<bool> seen((size_t)total_pools, false);
	bool current_listed = false;
	for (int i = 0; i < total_pools; i++) {
		int p = pools[i]->priority;
		if (p < 0 || p >= total_pools || seen[(size_t)p])
			abort();
		seen[(size_t)p] = true;
		current_listed |= pools[i] == currentpool;
	}
	if (!current_listed || opt_queue < 0 || opt_queue > 9999 || opt_scantime < 0 ||
	    opt_scantime > 9999 || opt_expiry < 0 || opt_expiry > 9999)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text = input_text(data, size < API_REQUEST_MAX ? size : API_REQUEST_MAX);
	api_request req = parse_request(text.c_str());
	if (req.error || !wanted(req))
		return 0;
	fresh_table();
	api_reply reply;
	bool isjson = run_request(text.c_str(), 'W', "127.0.0.1", &reply);
	check_table();
	if (reply.text.empty())
		abort();
	if (isjson) {
		std::string wire = wire_reply(reply, true);
		json_error_t err;
		json_t *val = json_loadb(wire.data(), wire.size() - 1, 0, &err);
		if (!json_is_object(val) || wire.back() != '\0')
			abort();
		json_decref(val);
	}
	remove_saves();
	return 0;
}
