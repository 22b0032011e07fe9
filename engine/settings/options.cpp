// The two option tables, the parser's error hook, "--help", and the
// registration and command-line parse that start-up runs.
#include "engine/settings/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/settings/config.h"
#include "engine/run/globals.h"
#include "support/logging.h"

// The rows write process-wide settings through untyped pointers.
#define SETTING(var) (static_cast<void *>(&(var)))

const opt_entry opt_config_table[] = {
	opt_value_row(
		"--api-allow", set_api_allow, nullptr, nullptr,
		"Allow API access only to the given list of [G:]IP[/Prefix] addresses[/subnets]"),
	opt_value_row("--api-description", set_api_description, nullptr, nullptr,
		      "Description placed in the API status header, default: quoxel version"),
	opt_value_row(
		"--api-groups", set_api_groups, nullptr, nullptr,
		"API one letter groups G:cmd:cmd[,P:cmd:*...] defining the cmds a groups can use"),
	opt_flag_row("--api-listen", opt_set_bool, SETTING(opt_api_listen),
		     "Enable API, default: disabled"),
	opt_flag_row(
		"--api-network", opt_set_bool, SETTING(opt_api_network),
		"Allow API (if enabled) to listen on/for any address, default: only 127.0.0.1"),
	opt_value_row("--api-port", set_int_1_to_65535, opt_show_intval, SETTING(opt_api_port),
		      "Port number of miner API"),
	opt_flag_row("--balance", set_balance, SETTING(pool_strategy),
		     "Change multipool strategy from failover to even share balance"),
	opt_flag_row("--benchmark", opt_set_bool, SETTING(opt_benchmark),
		     "Run quoxel in benchmark mode - produces no shares"),
	opt_flag_row("--debug|-D", enable_debug, SETTING(opt_debug), "Enable debug output"),
	opt_value_row(
		"--device|-d", set_devices, nullptr, nullptr,
		"Select device to use, one value, range and/or comma separated (e.g. 0-2,4) default: all"),
	opt_flag_row("--disable-gpu|-G", opt_set_bool, SETTING(opt_nogpu), opt_hidden),
	opt_flag_row("--disable-rejecting", opt_set_bool, SETTING(opt_disable_pool),
		     "Automatically disable pools that continually reject shares"),
	opt_value_row(
		"--expiry|-E", set_int_0_to_9999, opt_show_intval, SETTING(opt_expiry),
		"Upper bound on how many seconds after getting work we consider a share from it stale"),
	opt_flag_row("--failover-only", opt_set_bool, SETTING(opt_fail_only),
		     "Don't leak work to backup pools when primary pool is lagging"),
	opt_flag_row("--fix-protocol", opt_set_bool, SETTING(opt_fix_protocol),
		     "Do not redirect to a different getwork protocol (eg. stratum)"),
	opt_value_row("--hotplug", set_int_0_to_9999, nullptr, SETTING(hotplug_time), opt_hidden),
	opt_flag_row("--load-balance", set_loadbalance, SETTING(pool_strategy),
		     "Change multipool strategy from failover to efficiency based balance"),
	opt_value_row("--log|-l", set_int_0_to_9999, opt_show_intval, SETTING(opt_log_interval),
		      "Interval in seconds between log output"),
	opt_flag_row("--lowmem", opt_set_bool, SETTING(opt_lowmem),
		     "Minimise caching of shares for low memory applications"),
	opt_flag_row("--net-delay", opt_set_bool, SETTING(opt_delaynet),
		     "Impose small delays in networking to not overload slow routers"),
	opt_flag_row("--no-adl", opt_set_bool, SETTING(opt_noadl), opt_hidden),
	opt_flag_row("--no-pool-disable", opt_set_invbool, SETTING(opt_disable_pool), opt_hidden),
	opt_flag_row("--no-restart", opt_set_invbool, SETTING(opt_restart), opt_hidden),
	opt_flag_row("--no-submit-stale", opt_set_invbool, SETTING(opt_submit_stale),
		     "Don't submit shares if they are detected as stale"),
	opt_value_row("--pass|-p", set_pass, nullptr, nullptr,
		      "Password for bitcoin JSON-RPC server"),
	opt_flag_row("--per-device-stats", opt_set_bool, SETTING(want_per_device_stats),
		     "Force verbose mode and output per-device statistics"),
	opt_flag_row("--protocol-dump|-P", opt_set_bool, SETTING(opt_protocol),
		     "Verbose dump of protocol-level activities"),
	opt_value_row("--queue|-Q", set_int_0_to_9999, opt_show_intval, SETTING(opt_queue),
		      "Minimum number of work items to have queued (0+)"),
	opt_flag_row("--quiet|-q", opt_set_bool, SETTING(opt_quiet),
		     "Disable logging output, display status and errors"),
	opt_flag_row("--real-quiet", opt_set_bool, SETTING(opt_realquiet), "Disable all output"),
	opt_flag_row("--remove-disabled", opt_set_bool, SETTING(opt_removedisabled),
		     "Remove disabled devices entirely, as if they didn't exist"),
	opt_value_row("--retries", set_null, nullptr, nullptr, opt_hidden),
	opt_value_row("--retry-pause", set_null, nullptr, nullptr, opt_hidden),
	opt_value_row("--rotate", set_rotate, opt_show_intval, SETTING(opt_rotate_period),
		      "Change multipool strategy from failover to regularly rotate at N minutes"),
	opt_flag_row("--round-robin", set_rr, SETTING(pool_strategy),
		     "Change multipool strategy from failover to round robin on failure"),
	opt_value_row("--scan-time|-s", set_int_0_to_9999, opt_show_intval, SETTING(opt_scantime),
		      "Upper bound on time spent scanning current work, in seconds"),
	opt_value_row(
		"--sched-start", set_schedtime, nullptr, SETTING(schedstart),
		"Set a time of day in HH:MM to start mining (a once off without a stop time)"),
	opt_value_row("--sched-stop", set_schedtime, nullptr, SETTING(schedstop),
		      "Set a time of day in HH:MM to stop mining (will quit without a start time)"),
	opt_value_row("--sharelog", set_sharelog, nullptr, nullptr, "Append share log to file"),
	opt_value_row("--shares", set_int_not_negative, nullptr, SETTING(opt_shares),
		      "Quit after mining N shares (default: unlimited)"),
	opt_value_row("--socks-proxy", set_saved_text, nullptr, SETTING(opt_socks_proxy),
		      "Set socks4 proxy (host:port)"),
	opt_flag_row("--text-only|-T", opt_set_invbool, SETTING(use_curses), opt_hidden),
	opt_value_row("--url|-o", set_url, nullptr, nullptr, "URL for bitcoin JSON-RPC server"),
	opt_value_row("--user|-u", set_user, nullptr, nullptr,
		      "Username for bitcoin JSON-RPC server"),
	opt_flag_row("--verbose", opt_set_bool, SETTING(opt_log_output),
		     "Log verbose output to stderr as well as status output"),
	opt_value_row("--userpass|-O", set_userpass, nullptr, nullptr,
		      "Username:Password pair for bitcoin JSON-RPC server"),
	opt_flag_row("--worktime", opt_set_bool, SETTING(opt_worktime),
		     "Display extra work time debug information"),
	opt_value_row("--pools", set_null, nullptr, nullptr, opt_hidden),
	opt_end_row(),
};

// These rows are not configuration keys: parse_config and write_rows walk opt_config_table alone,
// and a file names another through its "include" key instead. load_config runs during the parse,
// so a file takes effect at its place among the arguments and a later option can override a plain
// value from it. Once a file has decoded, config_loaded is set and load_default_config does
// nothing.
const opt_entry opt_cmdline_table[] = {
	opt_value_row("--config|-c", load_config, nullptr, nullptr,
		      "Load a JSON-format configuration file\n"
		      "See example.conf for an example configuration."),
	opt_value_row("--default-config", set_default_config, nullptr, nullptr,
		      "Specify the filename of the default config file\n"
		      "Loaded at start and used when saving without a name."),
	opt_flag_row("--help|-h", opt_verusage_and_exit, nullptr, "Print this message"),
	opt_flag_row("--version|-V", opt_version_and_exit, SETTING(packagename),
		     "Display version and exit"),
	opt_end_row(),
};

// Error hook that parse_command_line hands to opt_parse; it receives a printf-style message for an
// unknown option or for the problem text of a callback. It ends the program with status 1, so
// parsing does not go on after an error.
void applog_and_exit(const char *fmt, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	// Cuts a longer message at 511 characters and still ends it with a null byte.
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	// Straight to the writer: applog's own buffer would cut at 255.
	_applog(LOG_LEVEL_ERROR, text);
	exit(1);
}

// Callback of "--help". The return type is there to fit the callback signature: the function exits
// with status 0 in the middle of the parse, so arguments after it are not looked at.
char *opt_verusage_and_exit(void *)
{
	printf("%s\nBuilt with mining support.\n", packagename);
	// The text is built from the registered tables, so register_option_tables must have run. It
	// comes back on the heap and is freed here.
	char *usage = opt_usage(opt_argv0, "");
	if (usage)
		fputs(usage, stdout);
	free(usage);
	fflush(stdout);
	exit(0);
}

// Gives a fixed text the form a callback must return: heap memory that the receiver frees, as
// key_problem does. A string literal returned directly would break that free.
char *option_problem(const char *text)
{
	char *copy = strdup(text);
	// A null result means success to the callers, so a failed copy must end the program rather
	// than be returned.
	if (!copy)
		quit(1, "Failed to allocate an option problem text");
	return copy;
}

char *unsavable_value(const char *text)
{
	if (config_can_hold(text))
		return nullptr;
	return option_problem("is not UTF-8 text, which a saved configuration could not hold");
}

char *set_saved_text(const char *text, void *place)
{
	if (char *problem = unsavable_value(text))
		return problem;
	return opt_set_charp(text, place);
}

// Must run before parse_command_line, which accepts just the options registered by then. As both
// tables are registered, each key of the first also works as a command-line option; the texts are
// headings in the help output.
void register_option_tables(void)
{
	opt_register_table(opt_config_table, "Options for both config file and command line");
	opt_register_table(opt_cmdline_table, "Options for command line only");
}

// Applies the arguments from left to right through the callbacks of their rows. The result of
// opt_parse needs no check, because applog_and_exit does not return.
void parse_command_line(int *argc, char *argv[])
{
	opt_parse(argc, argv, applog_and_exit);
	// opt_parse takes the options and values it has used out of argv and lowers argc, leaving the
	// program name. A stray word stays: "quoxel -T extra" ends with a count of 2 and is refused.
	if (*argc != 1)
		quit(1, "Unexpected extra commandline arguments");
}
