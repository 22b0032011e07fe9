// The small status commands: versions, settings, the device counts of
// kinds this miner has none of, command checks, the current block and the
// logging switches.
#include "api/access.h"
#include "api/commands.h"

#include "engine/run/globals.h"
#include "engine/pools/strategies.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/shared.h"

#include <cctype>

// Builds short replies that share one order of steps: the status message, then, where there is
// data, a section with a single record, and last the open flag merged into reply->close so the
// section gets its closing bracket. Commands with nothing to list stop after the message. The
// logging command is the one that changes state: it reads all its switches into a struct, alters
// them by one letter, writes them back and only then reports them.
void apiversion(api_reply *reply, char *, bool isjson, char)
{
	message(reply, 22, 0, nullptr, isjson);
	bool io_open = open_section(reply, "VERSION", isjson, true);
	api_field *root = nullptr;
	root = api_add_string(root, "Quoxel", "3.3.1", false);
	root = api_add_const(root, "API", "1.26", false);
	print_data(root, reply, isjson, false);
	reply->close |= io_open;
}

void minerconfig(api_reply *reply, char *, bool isjson, char)
{
	static const int zero = 0;
	int strategy = pool_strategy;
	// The strategy was read once into a local, so the range check and the index use the same
	// value: 0 to 4 pick a name, 5 or -1 gives "Unknown".
	const char *strategy_name =
		strategy >= 0 && strategy < 5 ? strategies[strategy] : "Unknown";

	message(reply, 33, 0, nullptr, isjson);
	bool io_open = open_section(reply, "CONFIG", isjson, true);
	api_field *root = nullptr;
	root = api_add_int(root, "GPU Count", &zero, false);
	root = api_add_int(root, "ASC Count", &zero, false);
	root = api_add_int(root, "PGA Count", &zero, false);
	root = api_add_int(root, "Pool Count", &total_pools, false);
	root = api_add_const(root, "ADL", "N", false);
	root = api_add_string(root, "ADL in use", "N", false);
	root = api_add_const(root, "Strategy", strategy_name, false);
	root = api_add_int(root, "Log Interval", &opt_log_interval, false);
	root = api_add_const(root, "Device Code", "", false);
	root = api_add_const(root, "OS", "Linux", false);
	root = api_add_bool(root, "Failover-Only", &opt_fail_only, false);
	// "setconfig" changes these while others read them: shared settings.
	int scantime = load_shared(opt_scantime), queue = load_shared(opt_queue);
	int expiry = load_shared(opt_expiry);
	// These are locals, so they are added with true, unlike the globals above, which are still
	// there when the record is printed.
	root = api_add_int(root, "ScanTime", &scantime, true);
	root = api_add_int(root, "Queue", &queue, true);
	root = api_add_int(root, "Expiry", &expiry, true);
	root = api_add_const(root, "Hotplug", "None", false);
	print_data(root, reply, isjson, false);
	reply->close |= io_open;
}

// Message 10 is also what device_records sends when there are no devices, so both commands give
// the same answer in that case.
void devstatus(api_reply *reply, char *, bool isjson, char)
{
	message(reply, 10, 0, nullptr, isjson);
}

void usbstats(api_reply *reply, char *, bool isjson, char)
{
	message(reply, 88, 0, nullptr, isjson);
}

// One "Count" record of 0 in its own section.
static void zero_count(api_reply *reply, int code, const char *section, bool isjson)
{
	// Static, because its address goes into the field list with false and has to stay valid until
	// print_data has run.
	static const int zero = 0;
	message(reply, code, 0, nullptr, isjson);
	bool io_open = open_section(reply, section, isjson, true);
	print_data(api_add_int(nullptr, "Count", &zero, false), reply, isjson, false);
	reply->close |= io_open;
}

void gpucount(api_reply *reply, char *, bool isjson, char)
{
	zero_count(reply, 20, "GPUS", isjson);
}

void pgacount(api_reply *reply, char *, bool isjson, char)
{
	zero_count(reply, 59, "PGAS", isjson);
}

void asccount(api_reply *reply, char *, bool isjson, char)
{
	zero_count(reply, 104, "ASCS", isjson);
}

void checkcommand(api_reply *reply, char *param, bool isjson, char group)
{
	// A missing and an empty parameter are treated alike: message 71 and no "CHECK" section.
	if (!param || !*param) {
		message(reply, 71, 0, nullptr, isjson);
		return;
	}
	bool exists = find_command(param) != nullptr;
	// The group is consulted only for a command that exists, so an unknown name reports N for both
	// fields, whatever the group may run.
	bool access = exists && group_allows(apigroups, group, param);

	message(reply, 72, 0, nullptr, isjson);
	bool io_open = open_section(reply, "CHECK", isjson, true);
	api_field *root = nullptr;
	root = api_add_const(root, "Exists", exists ? "Y" : "N", false);
	root = api_add_const(root, "Access", access ? "Y" : "N", false);
	print_data(root, reply, isjson, false);
	reply->close |= io_open;
}

void minecoin(api_reply *reply, char *, bool isjson, char)
{
	// These defaults stay in place while no block hash is known, so the reply then shows time 0
	// together with an empty hash.
	struct timeval block_time = {0, 0};
	std::string block_hash;
	// Time and hash are copied under one hold of the lock so that they belong to the same block.
	// The hash is copied as text, not as a pointer, because it is used after the lock is released.
	gated_rlock(&ch_lock);
	if (current_fullhash && *current_fullhash) {
		block_time = block_timeval;
		block_hash = current_fullhash;
	}
	gated_runlock(&ch_lock);

	message(reply, 78, 0, nullptr, isjson);
	bool io_open = open_section(reply, "COIN", isjson, true);
	api_field *root = nullptr;
	root = api_add_const(root, "Hash Method", "sha256", false);
	root = api_add_timeval(root, "Current Block Time", &block_time, true);
	if (block_hash.empty())
		root = api_add_const(root, "Current Block Hash", "", false);
	else
		root = api_add_string(root, "Current Block Hash", block_hash.c_str(), true);
	root = api_add_bool(root, "LP", &have_longpoll, false);
	root = api_add_diff(root, "Network Difficulty", &current_diff, true);
	print_data(root, reply, isjson, false);
	reply->close |= io_open;
}

// The logging switches as "debug" finds and leaves them. Every thread
// reads them while the API changes them: shared settings.
struct log_switches {
	// read_switches fills these by position. They are all bool, so a changed order here that is
	// not matched there would still compile and swap the switches silently.
	bool debug, output, quiet, protocol, per_device, worktime, realquiet;
};

static log_switches read_switches(void)
{
	return {load_shared(opt_debug),
		load_shared(opt_log_output),
		load_shared(opt_quiet),
		load_shared(opt_protocol),
		load_shared(want_per_device_stats),
		load_shared(opt_worktime),
		load_shared(opt_realquiet)};
}

// Stores all seven switches, including those the letter left alone. A value set elsewhere after
// read_switches would be overwritten, so the pair relies on changes coming from one thread.
static void write_switches(const log_switches &sw)
{
	store_shared(opt_debug, sw.debug);
	store_shared(opt_log_output, sw.output);
	store_shared(opt_quiet, sw.quiet);
	store_shared(opt_protocol, sw.protocol);
	store_shared(want_per_device_stats, sw.per_device);
	store_shared(opt_worktime, sw.worktime);
	store_shared(opt_realquiet, sw.realquiet);
}

// The change that the first letter of the parameter asks for.
static void switch_logging(char letter)
{
	// The steps below work on a private copy, so other threads see one final value per switch and
	// not the values in between.
	log_switches sw = read_switches();
	switch (letter) {
	case 'd':
		// Output follows debug both ways. From debug off and quiet on, the first 'd' gives debug
		// on, output on, quiet off; a second gives debug off and output off, while quiet stays
		// off.
		sw.debug = !sw.debug;
		sw.output = sw.debug;
		if (sw.debug)
			sw.quiet = false;
		break;
	case 'n':
		// Clears six of the seven switches; realquiet keeps its value.
		sw.output = sw.debug = sw.quiet = false;
		sw.protocol = sw.per_device = sw.worktime = false;
		break;
	case 'p':
		// Output is set to match per_device, so turning per_device off also turns off output that
		// 'v' had switched on. Quiet is not touched.
		sw.per_device = !sw.per_device;
		sw.output = sw.per_device;
		break;
	case 'q':
		sw.quiet = !sw.quiet;
		break;
	case 'r':
		sw.protocol = !sw.protocol;
		if (sw.protocol)
			sw.quiet = false;
		break;
	case 's':
		// Sets and does not toggle: no letter here turns realquiet off again.
		sw.realquiet = true;
		break;
	case 'v':
		sw.output = !sw.output;
		if (sw.output)
			sw.quiet = false;
		break;
	case 'w':
		sw.worktime = !sw.worktime;
		break;
	default:
		break;
	}
	write_switches(sw);
}

void debugstate(api_reply *reply, char *param, bool isjson, char)
{
	// Only the first letter counts, in either case, so "Debug" acts like "d"; it is lowered in
	// place in the caller's buffer. Without a parameter nothing changes and the current state is
	// reported.
	if (param && *param) {
		*param = (char)tolower((unsigned char)*param);
		switch_logging(*param);
	}

	message(reply, 79, 0, nullptr, isjson);
	bool io_open = open_section(reply, "DEBUG", isjson, true);
	api_field *root = nullptr;
	// Read after the change, so the reply shows the new state. Some labels differ from the
	// letters' switches: "Silent" is realquiet and "Verbose" is output.
	root = api_add_bool(root, "Silent", &opt_realquiet, false);
	root = api_add_bool(root, "Quiet", &opt_quiet, false);
	root = api_add_bool(root, "Verbose", &opt_log_output, false);
	root = api_add_bool(root, "Debug", &opt_debug, false);
	root = api_add_bool(root, "RPCProto", &opt_protocol, false);
	root = api_add_bool(root, "PerDevice", &want_per_device_stats, false);
	root = api_add_bool(root, "WorkTime", &opt_worktime, false);
	print_data(root, reply, isjson, false);
	reply->close |= io_open;
}
