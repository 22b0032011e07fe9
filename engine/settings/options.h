// The program's option tables (one for the command line and configuration
// files alike, one for the command line only), their callbacks, the error
// hook handed to the parser, and the calls start-up makes to use them.
#pragma once

#include "opt/opt.h"

extern const opt_entry opt_config_table[];  // 48 rows, then OPT_END
extern const opt_entry opt_cmdline_table[]; // 4 rows, then OPT_END

// Start-up: registers opt_config_table, then opt_cmdline_table, each under
// its heading.
void register_option_tables(void);
// Start-up: parses the command line (a problem ends the process with
// status 1) and refuses operands that remain.
void parse_command_line(int *argc, char *argv[]);

// The parser's error hook: logs the message (up to 511 characters) at
// error level and ends the process at once with status 1, no summary.
[[noreturn]] void applog_and_exit(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Ranged integers: a refused value leaves the setting as it was.
char *set_int_0_to_9999(const char *text, void *value);
char *set_int_1_to_65535(const char *text, void *value);
char *set_int_0_to_10(const char *text, void *value);
char *set_int_1_to_10(const char *text, void *value);
char *set_int_not_negative(const char *text, void *value);
char *set_rotate(const char *text, void *value);

char *set_balance(void *strategy);
char *set_loadbalance(void *strategy);
char *set_rr(void *strategy);
char *enable_debug(void *flag);
char *set_null(const char *text, void *unused);

char *set_api_allow(const char *text, void *unused);
char *set_api_description(const char *text, void *unused);
char *set_api_groups(const char *text, void *unused);
char *set_default_config(const char *text, void *unused);

char *set_devices(const char *text, void *unused);
char *set_schedtime(const char *text, void *schedtime);
char *set_sharelog(const char *text, void *unused);

// The n-th value of each goes to the n-th pool, adding pools as needed.
char *set_url(const char *text, void *unused);
char *set_user(const char *text, void *unused);
char *set_pass(const char *text, void *unused);
char *set_userpass(const char *text, void *unused);
// A "pools" object of a configuration file is one pool: while its keys are
// applied, "url", "user", "pass" and "userpass" fill the pool that
// begin_file_pool adds, and the command line's counters pass over it.
// Each answers the pool in scope before it, for end_file_pool to restore;
// suspend_file_pool leaves no pool in scope (an included file's own keys).
struct pool *begin_file_pool(void);
struct pool *suspend_file_pool(void);
void end_file_pool(struct pool *outer);

// "--help": version, build line and usage text, then exit status 0.
[[noreturn]] char *opt_verusage_and_exit(void *unused);

// A malloc'd copy of a fixed problem text (callbacks hand theirs over).
char *option_problem(const char *text);
// The problem of a value that a saved configuration could not hold, or
// nullptr; the callbacks of the values that "save" writes ask it first.
char *unsavable_value(const char *text);
// "--socks-proxy": a text setting that "save" writes.
char *set_saved_text(const char *text, void *place);
