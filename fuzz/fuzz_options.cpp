// Fuzz target: the command-line option parser. The bytes, split at every
// NUL, are the arguments after the program name, parsed against a table of
// every row kind and setter (flags, counters, values of each type, a nested
// table, a hidden row); then the usage text is built from what they set.
#include "fuzz/fuzz_input.h"
#include "opt/opt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static bool flag_value, inner_value;
static int count_value, int_value;
static unsigned uint_value;
static long long_value;
static unsigned long ulong_value;
static float float_value;
static const char *text_value;

static const opt_entry inner_table[] = {
	opt_flag_row("--inner|-i", opt_set_bool, &inner_value, "a row of a nested table"),
	opt_end_row(),
};

static const opt_entry fuzz_table[] = {
	opt_flag_row("--flag|-f", opt_set_bool, &flag_value, "set a flag"),
	opt_flag_row("--no-flag", opt_set_invbool, &flag_value, "clear it"),
	opt_flag_row("--more|-m", opt_inc_intval, &count_value, "count up"),
	opt_value_row("--bool|-b", opt_set_bool_arg, opt_show_bool, &flag_value, "yes or no"),
	opt_value_row("--invbool", opt_set_invbool_arg, opt_show_invbool, &flag_value, "no or yes"),
	opt_value_row("--text|-t <arg>", opt_set_charp, opt_show_charp, &text_value, "a text"),
	opt_value_row("--int|-n", opt_set_intval, opt_show_intval, &int_value, "an int"),
	opt_value_row("--uint|-u", opt_set_uintval, opt_show_uintval, &uint_value, "an unsigned"),
	opt_value_row("--long", opt_set_longval, opt_show_longval, &long_value, "a long"),
	opt_value_row("--ulong", opt_set_ulongval, opt_show_ulongval, &ulong_value, "a ulong"),
	opt_value_row("--float|-F", opt_set_floatval, opt_show_floatval, &float_value, "a float"),
	opt_value_row("--hidden", opt_set_intval, nullptr, &int_value, opt_hidden),
	opt_subtable_row(inner_table, "Nested"),
	opt_end_row(),
};

// The parser reports a problem and goes on; the text is formatted, not kept.
static void quiet_log(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	opt_register_table(fuzz_table, "Fuzzed options");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> args = input_texts(data, size);
	std::vector<char *> argv;
	std::string name = "quoxel";
	argv.push_back(name.data());
	for (std::string &arg : args)
		argv.push_back(arg.data());
	argv.push_back(nullptr);
	int argc = (int)argv.size() - 1;

	// Texts point into this input's arguments only.
	text_value = nullptr;
	opt_parse(&argc, argv.data(), quiet_log);
	if (argc < 1 || argc > (int)args.size() + 1 || argv[argc] != nullptr)
		abort(); // the parser only ever removes what it consumed
	free(opt_usage("quoxel", "extra"));
	text_value = nullptr;
	return 0;
}
