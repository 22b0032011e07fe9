// The option registry: registration with its checks, name iteration over
// the registered rows, the parse loop and the ready-made error hooks.
#include "opt/opt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Registration checks each option row, counts its long and short names and appends a copy to one
// growing heap array, where headings are rows too. The name iterators walk that array with a row
// index and a pointer into the row's own names string, so the caller holds the state of the walk.
// opt_parse repeats parse_one, which looks options up through these iterators, until it reports
// the end or an error. Rows must therefore be registered before parsing starts.
const char opt_hidden[] = "";

opt_entry *opt_table;
unsigned opt_count;
unsigned opt_num_short;
unsigned opt_num_short_arg;
unsigned opt_num_long;
const char *opt_argv0;

// One message and a line break on standard error.
static void vlog_stderr(const char *fmt, va_list ap)
{
	vfprintf(stderr, fmt, ap);
	fputs("\n", stderr);
}

// A table error is a programming error: report it and stop.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void table_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vlog_stderr(fmt, ap);
	va_end(ap);
	exit(1);
}

// A name begins at its first dash and runs to "|", "=", " " or the end.
static unsigned name_len(const char *name)
{
	return (unsigned)strcspn(name, "|= ");
}

// The name after this one, or nullptr when the list of names ends.
static const char *name_after(const char *name)
{
	const char *end = name + name_len(name);
	return *end == '|' ? end + 1 : nullptr;
}

// Needs the leading dash checked first: name[1] is then at worst the terminating null.
static bool is_long(const char *name)
{
	return name[1] == '-';
}

static void check_opt(const opt_entry *row)
{
	if (row->type != OPT_FLAG && row->type != OPT_VALUE)
		table_error("Option %s: unknown entry type %u", row->names, (unsigned)row->type);
	if (!row->desc)
		table_error("Option %s: description cannot be NULL", row->names);
	for (const char *name = row->names; name; name = name_after(name)) {
		if (name[0] != '-')
			table_error("Option %s: does not begin with '-'", row->names);
		unsigned len = name_len(name);
		if (is_long(name)) {
			if (len == 2)
				table_error("Option %s: invalid long option '--'", row->names);
			opt_num_long++;
		} else {
			if (len != 2)
				table_error("Option %s: invalid short option '%.*s'", row->names,
					    (int)len, name);
			opt_num_short++;
			if (row->type == OPT_VALUE)
				opt_num_short_arg++;
		}
		// Separates a placeholder from a further name: "--file=<path>" stops at '=', which suits
		// OPT_VALUE but is an error for OPT_FLAG.
		char after = name[len];
		if (row->type == OPT_FLAG && (after == '=' || after == ' '))
			table_error("Option %s: does not take arguments '%s'", row->names,
				    name + len + 1);
	}
}

static void append_row(const opt_entry &row)
{
	// The array may move here, so a pointer into opt_table does not outlive a registration; an
	// index does. With a null table realloc acts as malloc.
	void *grown = realloc(opt_table, (opt_count + 1) * sizeof(opt_entry));
	if (!grown)
		table_error("Out of memory registering options");
	opt_table = static_cast<opt_entry *>(grown);
	opt_table[opt_count++] = row;
}

void opt_register_table(const opt_entry *table, const char *heading)
{
	unsigned heading_row = opt_count;
	if (heading)
		append_row(opt_entry{
			{nullptr}, OPT_SUBTABLE, nullptr, nullptr, nullptr, nullptr, heading});
	for (const opt_entry *row = table; row->type != OPT_END; row++) {
		if (row->type == OPT_SUBTABLE) {
			// Nested rows join the same flat array, after a heading row of their own when desc is
			// set.
			opt_register_table(row->subtable, row->desc);
			continue;
		}
		if (!row->names)
			table_error("Option (null): does not begin with '-'");
		check_opt(row);
		append_row(*row);
	}
	// Filled in last, once the row count is known: a heading at row 3 with two options leaves
	// opt_count at 6 and stores 3, itself included. Rows of nested tables count too.
	if (heading)
		opt_table[heading_row].arg =
			reinterpret_cast<void *>((uintptr_t)(opt_count - heading_row));
}

void _opt_register(const char *names, opt_type type, opt_flag_fn flag_cb, opt_value_fn value_cb,
		   opt_show_fn show, void *arg, const char *desc)
{
	opt_entry row{{names}, type, flag_cb, value_cb, show, arg, desc};
	if (!names)
		table_error("Option (null): does not begin with '-'");
	check_opt(&row);
	append_row(row);
}

void opt_free_table()
{
	free(opt_table);
	opt_table = nullptr;
}

// The first option row at index i or later, or opt_count.
static unsigned row_from(unsigned i)
{
	while (i < opt_count && opt_table[i].type == OPT_SUBTABLE)
		i++;
	return i;
}

// Continues the walk at `name` of row *i: the next long or short name.
static const char *find_name(unsigned *i, const char *name, bool want_long)
{
	// When a row's names run out the walk moves to the next option row, so *i is the row of the
	// returned name, or opt_count at the end.
	while (*i < opt_count) {
		for (; name; name = name_after(name))
			if (is_long(name) == want_long)
				return name;
		*i = row_from(*i + 1);
		if (*i < opt_count)
			name = opt_table[*i].names;
	}
	return nullptr;
}

static const char *first_name_of(unsigned *i)
{
	*i = row_from(0);
	return *i < opt_count ? opt_table[*i].names : nullptr;
}

static const char *long_result(const char *name, unsigned *len)
{
	if (!name)
		return nullptr;
	*len = name_len(name) - 2;
	return name + 2;
}

const char *first_lopt(unsigned *i, unsigned *len)
{
	const char *name = first_name_of(i);
	return long_result(find_name(i, name, true), len);
}

const char *next_lopt(const char *prev, unsigned *i, unsigned *len)
{
	// prev must come from this walk: two back from "help|-h" is "--help|-h", and name_after then
	// yields "-h", which find_name skips as short.
	return long_result(find_name(i, name_after(prev - 2), true), len);
}

const char *first_sopt(unsigned *i)
{
	const char *name = first_name_of(i);
	name = find_name(i, name, false);
	return name ? name + 1 : nullptr;
}

const char *next_sopt(const char *prev, unsigned *i)
{
	const char *name = find_name(i, name_after(prev - 1), false);
	return name ? name + 1 : nullptr;
}

bool opt_parse(int *argc, char *argv[], opt_log_fn errlog)
{
	// Position inside a group of short letters; it lives across calls because parse_one handles
	// one letter at a time.
	unsigned offset = 0;
	char *argv0 = argv[0];
	char *base = argv0 ? strrchr(argv0, '/') : nullptr;
	base = base ? base + 1 : argv0;
	opt_argv0 = base;
	// Error messages print argv[0], so it holds the bare name while parsing ("/usr/bin/app"
	// becomes "app") and is put back afterwards.
	argv[0] = base;
	int ret;
	while ((ret = parse_one(argc, argv, &offset, errlog)) == 1) {
	}
	argv[0] = argv0;
	return ret == 0;
}

void opt_log_stderr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vlog_stderr(fmt, ap);
	va_end(ap);
}

// As the errlog of opt_parse this ends the process at the first error, so opt_parse then never
// returns false.
void opt_log_stderr_exit(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vlog_stderr(fmt, ap);
	va_end(ap);
	exit(1);
}
