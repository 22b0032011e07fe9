// The parser: long and short options, groups, operands, "--",
// POSIXLY_CORRECT and the problem reports that reach the error hook.
#include <cstdlib>
#include <cstring>

#include "tests/opt/opt_fixture.h"

namespace
{

// Each parser case runs an argument vector through opt_parse and compares what happened with a row
// of expectations. The callbacks in test_table append to this shared vector, so it shows which
// options ran, in which order and with which values. ParseCase registers the table after the
// registry reset. The last two tests skip that fixture and register for themselves, one of them
// stepping through parse_one by hand. OptTest does not clear this vector, so a test that reads it
// must do so first.
std::vector<std::string> calls;

// The row's arg is the name to record, so one callback serves several rows. A null return tells
// the parser that the value was accepted.
char *record_flag(void *arg)
{
	calls.push_back(static_cast<const char *>(arg));
	return nullptr;
}

char *record_value(const char *text, void *arg)
{
	calls.push_back(std::string(static_cast<const char *>(arg)) + "=" + text);
	return nullptr;
}

char *refuse_value(const char *text, void *)
{
	// sizeof counts the terminating null, so "%s%n" needs 4 + 5 = 9 bytes for "bad %s%n" and its
	// end.
	size_t len = strlen(text) + sizeof("bad ");
	// The text is allocated for this one call and no pointer to it is kept here, so its release is
	// left to whoever receives it.
	char *problem = static_cast<char *>(malloc(len));
	snprintf(problem, len, "bad %s", text);
	return problem;
}

// Rows that share a callback differ in arg. The --fail row can pass null because refuse_value
// ignores its arg.
const opt_entry test_table[] = {
	opt_flag_row("--flag|-f|--alias", record_flag, (void *)"flag", "a flag"),
	opt_value_row("--value|-v", record_value, nullptr, (void *)"value", "a value"),
	opt_flag_row("--other|-o", record_flag, (void *)"other", "another flag"),
	opt_value_row("--fail", refuse_value, nullptr, nullptr, "always refused"),
	opt_end_row(),
};

struct parse_case {
	const char *what;
	std::vector<std::string> args; // after the program name
	bool posix;
	std::vector<std::string> calls;
	std::vector<std::string> remaining; // after the program name
	const char *problem;                // nullptr: parsing succeeds
};

// In "-ofv x y" the letters o and f run as flags, v ends the group and takes "x", and "y" stays.
// In "-fz" the flag has already run when z is refused, yet the whole element remains in the
// vector.
const parse_case parse_cases[] = {
	{"long value with =", {"--value=x"}, false, {"value=x"}, {}, nullptr},
	{"long value separate", {"--value", "x"}, false, {"value=x"}, {}, nullptr},
	{"long value = empty", {"--value="}, false, {"value="}, {}, nullptr},
	{"long value missing",
	 {"--value"},
	 false,
	 {},
	 {"--value"},
	 "prog: --value: requires an argument"},
	{"separate value looks like option",
	 {"--value", "--flag"},
	 false,
	 {"value=--flag"},
	 {},
	 nullptr},
	{"short value attached", {"-vx"}, false, {"value=x"}, {}, nullptr},
	{"short value separate", {"-v", "x", "y"}, false, {"value=x"}, {"y"}, nullptr},
	{"short value missing", {"-v"}, false, {}, {"-v"}, "prog: -v: requires an argument"},
	{"two flags in a group", {"-ff"}, false, {"flag", "flag"}, {}, nullptr},
	{"flag then value in a group", {"-fvx"}, false, {"flag", "value=x"}, {}, nullptr},
	{"group ends in value letter",
	 {"-ofv", "x", "y"},
	 false,
	 {"other", "flag", "value=x"},
	 {"y"},
	 nullptr},
	{"second long name", {"--alias"}, false, {"flag"}, {}, nullptr},
	{"flag with =",
	 {"--flag=1"},
	 false,
	 {},
	 {"--flag=1"},
	 "prog: --flag: doesn't allow an argument"},
	{"flag with empty =",
	 {"--flag="},
	 false,
	 {},
	 {"--flag="},
	 "prog: --flag: doesn't allow an argument"},
	{"no abbreviations", {"--fla"}, false, {}, {"--fla"}, "prog: --fla: unrecognized option"},
	{"longer than a name",
	 {"--flagx"},
	 false,
	 {},
	 {"--flagx"},
	 "prog: --flagx: unrecognized option"},
	{"unknown letter in a group",
	 {"-fz"},
	 false,
	 {"flag"},
	 {"-fz"},
	 "prog: -fz: unrecognized option"},
	{"lone dash", {"-"}, false, {}, {"-"}, "prog: -: unrecognized option"},
	{"format characters printed literally",
	 {"--%s%n"},
	 false,
	 {},
	 {"--%s%n"},
	 "prog: --%s%n: unrecognized option"},
	{"callback problem", {"--fail=%s%n"}, false, {}, {"--fail=%s%n"}, "prog: --fail: bad %s%n"},
	{"operands stay", {"a", "--flag", "b"}, false, {"flag"}, {"a", "b"}, nullptr},
	{"posix stops at operand", {"a", "--flag", "b"}, true, {}, {"a", "--flag", "b"}, nullptr},
	{"posix parses until operand",
	 {"--flag", "a", "--other"},
	 true,
	 {"flag"},
	 {"a", "--other"},
	 nullptr},
	{"double dash ends parsing", {"--", "--flag"}, false, {}, {"--flag"}, nullptr},
	{"double dash after option", {"-o", "--", "-f"}, false, {"other"}, {"-f"}, nullptr},
	{"nothing to parse", {}, false, {}, {}, nullptr},
};

class ParseCase : public OptTest, public ::testing::WithParamInterface<parse_case>
{
protected:
	void SetUp() override
	{
		// The reset has to come before the registration below, or it would throw away the rows
		// just added.
		OptTest::SetUp();
		calls.clear();
		opt_register_table(test_table, nullptr);
	}
	void TearDown() override
	{
		// The environment belongs to the whole process. If the variable stayed set, a later case
		// such as "operands stay" would stop at "a" and never reach --flag.
		unsetenv("POSIXLY_CORRECT");
		OptTest::TearDown();
	}
};

TEST_P(ParseCase, CallsRemainsAndReports)
{
	const parse_case &c = GetParam();
	// A full path is passed so that the test can tell argv[0], which must stay as given, from
	// opt_argv0 and the message prefix, which use just "prog".
	std::vector<std::string> args{"/some/dir/prog"};
	args.insert(args.end(), c.args.begin(), c.args.end());
	arg_vector av(args);
	if (c.posix)
		setenv("POSIXLY_CORRECT", "", 1);
	// Both the count and the vector are changed in place, which is why av.remaining() shows what
	// was left over.
	bool ok = opt_parse(&av.argc, av.argv.data(), record_hook);

	EXPECT_EQ(ok, c.problem == nullptr);
	EXPECT_EQ(calls, c.calls);
	std::vector<std::string> want{"/some/dir/prog"};
	want.insert(want.end(), c.remaining.begin(), c.remaining.end());
	EXPECT_EQ(av.remaining(), want);
	if (c.problem)
		EXPECT_EQ(hook_messages, std::vector<std::string>{c.problem});
	else
		EXPECT_TRUE(hook_messages.empty());
	EXPECT_STREQ(opt_argv0, "prog");
}

INSTANTIATE_TEST_SUITE_P(Options, ParseCase, ::testing::ValuesIn(parse_cases),
			 [](const auto &info) {
				 // Test names may hold only letters, digits and underscores, so "long value with
				 // =" becomes "long_value_with__". Two descriptions must not become equal this
				 // way.
				 std::string name;
				 for (const char *p = info.param.what; *p; p++)
					 name += isalnum((unsigned char)*p) ? *p : '_';
				 return name;
			 });

TEST_F(OptTest, GroupKeepsElementUntilLastLetter)
{
	opt_register_table(test_table, nullptr);
	calls.clear();
	arg_vector av({"prog", "-fo", "x"});
	unsigned offset = 0;
	// The first call runs f and leaves offset at 1 with "-fo" still in place. The second runs o,
	// sets offset back to 0 and removes the element, so argc drops from 3 to 2.
	EXPECT_EQ(parse_one(&av.argc, av.argv.data(), &offset, record_hook), 1);
	EXPECT_EQ(offset, 1u);
	EXPECT_EQ(av.argc, 3);
	EXPECT_EQ(parse_one(&av.argc, av.argv.data(), &offset, record_hook), 1);
	EXPECT_EQ(offset, 0u);
	EXPECT_EQ(av.remaining(), (std::vector<std::string>{"prog", "x"}));
	// An operand yields 0 and is not consumed, so asking again gives the same answer.
	EXPECT_EQ(parse_one(&av.argc, av.argv.data(), &offset, record_hook), 0);
	EXPECT_EQ(parse_one(&av.argc, av.argv.data(), &offset, record_hook), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"flag", "other"}));
}

TEST_F(OptTest, FirstRegisteredNameWins)
{
	// This row takes one name from each of two earlier rows, --flag from the first and -o from
	// --other. Both lookups must still reach the older rows, so "second" is never recorded.
	static const opt_entry second[] = {
		opt_flag_row("--flag|-o", record_flag, (void *)"second", "duplicate"),
		opt_end_row(),
	};
	opt_register_table(test_table, nullptr);
	opt_register_table(second, nullptr);
	calls.clear();
	arg_vector av({"prog", "--flag", "-o"});
	EXPECT_TRUE(opt_parse(&av.argc, av.argv.data(), record_hook));
	EXPECT_EQ(calls, (std::vector<std::string>{"flag", "other"}));
}

} // namespace
