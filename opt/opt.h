// Table-driven command-line option parser: option rows, the registry they
// are copied into, the parser, the usage text and ready-made setters.
#pragma once

#include <cstdint>

enum opt_type : uint32_t {
	OPT_FLAG = 1,     // takes no argument
	OPT_VALUE = 2,    // takes one argument
	OPT_SUBTABLE = 4, // nested table (static table) or heading row (registry)
	OPT_END = 8,      // ends a static table
};

// The show buffer: a show function writes at most this many characters.
constexpr unsigned OPT_SHOW_LEN = 80;

// Callbacks answer nullptr on success or a malloc'd problem text, which the
// caller reports and frees.
typedef char *(*opt_flag_fn)(void *arg);
typedef char *(*opt_value_fn)(const char *optarg, void *arg);
typedef void (*opt_show_fn)(char buf[OPT_SHOW_LEN], const void *arg);
// Error hook: printf-style.
typedef void (*opt_log_fn)(const char *fmt, ...);

struct opt_entry;

// One option row.
struct opt_entry {
	union {
		const char *names;         // "--long|-s" plus an optional placeholder
		const opt_entry *subtable; // OPT_SUBTABLE row of a static table
	};
	opt_type type;
	opt_flag_fn flag_cb;
	opt_value_fn value_cb;
	opt_show_fn show;
	void *arg;
	const char *desc;
};

// Only its address is used: the desc of a hidden row.
extern const char opt_hidden[];

// Row builders for static tables.
constexpr opt_entry opt_flag_row(const char *names, opt_flag_fn cb, void *arg, const char *desc)
{
	return opt_entry{{names}, OPT_FLAG, cb, nullptr, nullptr, arg, desc};
}
constexpr opt_entry opt_value_row(const char *names, opt_value_fn cb, opt_show_fn show, void *arg,
				  const char *desc)
{
	return opt_entry{{names}, OPT_VALUE, nullptr, cb, show, arg, desc};
}
constexpr opt_entry opt_subtable_row(const opt_entry *table, const char *heading)
{
	opt_entry row{{nullptr}, OPT_SUBTABLE, nullptr, nullptr, nullptr, nullptr, heading};
	row.subtable = table;
	return row;
}
constexpr opt_entry opt_end_row()
{
	return opt_entry{{nullptr}, OPT_END, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The registry, written on the main thread during start-up only.
extern opt_entry *opt_table;
extern unsigned opt_count;
extern unsigned opt_num_short;
extern unsigned opt_num_short_arg;
extern unsigned opt_num_long;
extern const char *opt_argv0;

void opt_register_table(const opt_entry *table, const char *heading);
void _opt_register(const char *names, opt_type type, opt_flag_fn flag_cb, opt_value_fn value_cb,
		   opt_show_fn show, void *arg, const char *desc);
void opt_free_table();

bool opt_parse(int *argc, char *argv[], opt_log_fn errlog);
int parse_one(int *argc, char *argv[], unsigned *offset, opt_log_fn errlog);

// Heap text (caller frees), or nullptr when memory runs out.
char *opt_usage(const char *argv0, const char *extra);

// Name iteration over the registry, headings skipped. Long names come
// without their "--"; short names point at the letter.
const char *first_lopt(unsigned *i, unsigned *len);
const char *next_lopt(const char *prev, unsigned *i, unsigned *len);
const char *first_sopt(unsigned *i);
const char *next_sopt(const char *prev, unsigned *i);

char *opt_invalid_argument(const char *text);
void opt_log_stderr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void opt_log_stderr_exit(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Setters (flag and value callbacks).
char *opt_set_bool(void *flag);
char *opt_set_invbool(void *flag);
char *opt_inc_intval(void *value);
char *opt_set_bool_arg(const char *text, void *flag);
char *opt_set_invbool_arg(const char *text, void *flag);
char *opt_set_charp(const char *text, void *place);
char *opt_set_intval(const char *text, void *value);
char *opt_set_uintval(const char *text, void *value);
char *opt_set_longval(const char *text, void *value);
char *opt_set_ulongval(const char *text, void *value);
char *opt_set_floatval(const char *text, void *value);
[[noreturn]] char *opt_version_and_exit(void *version);
[[noreturn]] char *opt_usage_and_exit(void *extra);

// Show functions for the usage text.
void opt_show_bool(char buf[OPT_SHOW_LEN], const void *flag);
void opt_show_invbool(char buf[OPT_SHOW_LEN], const void *flag);
void opt_show_charp(char buf[OPT_SHOW_LEN], const void *place);
void opt_show_intval(char buf[OPT_SHOW_LEN], const void *value);
void opt_show_uintval(char buf[OPT_SHOW_LEN], const void *value);
void opt_show_longval(char buf[OPT_SHOW_LEN], const void *value);
void opt_show_ulongval(char buf[OPT_SHOW_LEN], const void *value);
void opt_show_floatval(char buf[OPT_SHOW_LEN], const void *value);
