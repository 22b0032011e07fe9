// Shared by the option table and configuration file tests: every setting
// back to its start value, no pools, a fresh registry, and command-line
// parsing with a recording error hook.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <list>
#include <vector>

#include "engine/settings/config.h"
#include "engine/run/globals.h"
#include "engine/settings/options.h"
#include "engine/pools/pool.h"
#include "support/logging.h"

// Being inline, this is one list for all source files that include the header. Problems stand in
// the order they were reported, across every parse() of a test.
inline std::vector<std::string> option_problems;

// Returns instead of ending the process, so a refused option makes parse() answer false and the
// test can go on to look at the settings.
inline void record_problem(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	option_problems.emplace_back(buf);
}

inline void reset_settings()
{
	opt_api_allow = opt_api_groups = opt_socks_proxy = default_config = nullptr;
	opt_api_description = const_cast<char *>("quoxel 3.3.1");
	opt_api_listen = opt_api_network = opt_benchmark = opt_debug = opt_log_output = false;
	opt_api_port = 4028;
	pool_strategy = STRATEGY_FAILOVER;
	memset(devices_enabled, 0, sizeof(devices_enabled));
	opt_devs_enabled = 0;
	opt_display_devs = opt_nogpu = opt_disable_pool = opt_fail_only = opt_fix_protocol = false;
	opt_expiry = 120;
	hotplug_time = 5;
	opt_log_interval = 5;
	opt_lowmem = opt_delaynet = opt_noadl = want_per_device_stats = opt_protocol = false;
	opt_restart = opt_submit_stale = true;
	opt_queue = 1;
	opt_quiet = opt_realquiet = opt_removedisabled = opt_worktime = use_curses = false;
	opt_rotate_period = 0;
	opt_scantime = -1;
	schedstart = schedtime{};
	schedstop = schedtime{};
	// "--sharelog -" makes this stdout itself, which the test program still prints to, so it is
	// left open.
	if (sharelog_file && sharelog_file != stdout)
		fclose(sharelog_file);
	sharelog_file = nullptr;
	opt_shares = 0;
	total_urls = total_users = total_passes = total_userpasses = 0;
	benchmark_pool = nullptr;
	file_pool_user_pass = file_pool_userpass = false;
	include_count = 0;
	free(cnfbuf);
	cnfbuf = nullptr;
	config_loaded = false;
	fileconf_load = 0;
	// Taking the last pool first means no other pool has to move into its slot.
	while (total_pools)
		remove_pool(pools[total_pools - 1]);
	opt_free_table();
	opt_count = opt_num_short = opt_num_short_arg = opt_num_long = 0;
	option_problems.clear();
}

// Owns mutable copies of a command line and its null-terminated vector.
struct command_line {
	std::vector<std::string> storage;
	std::vector<char *> argv;
	int argc;

	explicit command_line(std::vector<std::string> args) : storage(std::move(args))
	{
		// Goes in before the loop below takes pointers: an insertion moves the strings and would
		// leave earlier pointers stale.
		storage.insert(storage.begin(), "/usr/bin/quoxel");
		for (auto &s : storage)
			argv.push_back(s.data());
		// The closing null is not counted: for one argument argc is 2 and argv holds 3 entries.
		argv.push_back(nullptr);
		argc = (int)storage.size();
	}
};

class OptionsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		snprintf(packagename, sizeof(packagename), "%s", "quoxel 3.3.1");
		reset_settings();
		register_option_tables();
	}
	void TearDown() override
	{
		reset_settings();
	}

	// Parses with the recording hook; the strings stay alive with the test.
	bool parse(std::vector<std::string> args)
	{
		lines.emplace_back(std::move(args));
		command_line &cl = lines.back();
		return opt_parse(&cl.argc, cl.argv.data(), record_problem);
	}

	// A list, because adding a command line leaves the earlier ones at their addresses; a vector
	// could move them while settings still point into their text.
	std::list<command_line> lines;
};
