// The ready-made setters and show functions: number syntax, ranges,
// what is stored on a problem, and the show buffer limits.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tests/opt/opt_fixture.h"

namespace
{

// Runs a setter and answers its problem text ("" for none).
template <typename Setter> std::string problem_of(Setter set, const char *text, void *place)
{
	// A setter returns null on success or an allocated text that the caller frees. free accepts
	// null, so both results take the same path.
	char *p = set(text, place);
	std::string out = p ? p : "";
	free(p);
	return out;
}

struct int_case {
	const char *text;
	int stored; // value after the call, starting from 99
	const char *problem;
};

// The base follows C notation: 0x1f is 31 and 010 is octal 8. "08" fails because 8 is no octal
// digit and is left over. Spaces may lead but not trail, and one step beyond either int limit is
// out of range.
const int_case int_cases[] = {
	{"42", 42, ""},
	{"-7", -7, ""},
	{"+7", 7, ""},
	{"  12", 12, ""},
	{"0x1f", 31, ""},
	{"010", 8, ""},
	{"2147483647", INT_MAX, ""},
	{"-2147483648", INT_MIN, ""},
	{"", 99, "'' is not a number"},
	{"12 ", 99, "'12 ' is not a number"},
	{"4x", 99, "'4x' is not a number"},
	{"08", 99, "'08' is not a number"},
	{"2147483648", 99, "'2147483648' is out of range"},
	{"-2147483649", 99, "'-2147483649' is out of range"},
	{"99999999999999999999999", 99, "'99999999999999999999999' is out of range"},
};

class IntSetter : public ::testing::TestWithParam<int_case>
{
};

TEST_P(IntSetter, StoresOnlyOnSuccess)
{
	// 99 appears in no successful row, so finding it afterwards proves that a refused text wrote
	// nothing.
	int value = 99;
	EXPECT_EQ(problem_of(opt_set_intval, GetParam().text, &value), GetParam().problem);
	EXPECT_EQ(value, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Numbers, IntSetter, ::testing::ValuesIn(int_cases));

TEST(Setters, UnsignedRefusesNegative)
{
	unsigned u = 5;
	EXPECT_EQ(problem_of(opt_set_uintval, "-1", &u), "'-1' is negative");
	EXPECT_EQ(u, 5u);
	EXPECT_EQ(problem_of(opt_set_uintval, "0x10", &u), "");
	EXPECT_EQ(u, 16u);
}

// Unlike the int setter, this one writes what it parsed before it reports a problem: "12x" leaves
// 12 behind. For the unsigned long, -2 is stored in wrapped form, which reads back as -2 through
// the cast.
TEST(Setters, LongStoresBeforeChecks)
{
	long l = 5;
	EXPECT_EQ(problem_of(opt_set_longval, "12x", &l), "'12x' is not a number");
	EXPECT_EQ(l, 12);
	EXPECT_EQ(problem_of(opt_set_longval, "-3000000000", &l), "");
	EXPECT_EQ(l, -3000000000L);
	unsigned long ul = 5;
	EXPECT_EQ(problem_of(opt_set_ulongval, "-2", &ul), "'-2' is negative");
	EXPECT_EQ((long)ul, -2);
}

TEST(Setters, Float)
{
	float f = 1;
	EXPECT_EQ(problem_of(opt_set_floatval, "2.5", &f), "");
	EXPECT_FLOAT_EQ(f, 2.5f);
	EXPECT_EQ(problem_of(opt_set_floatval, "x", &f), "'x' is not a number");
	// 1e40 fits a double but not a float, whose largest value is about 3.4e38. The earlier 2.5
	// must survive both refusals.
	EXPECT_EQ(problem_of(opt_set_floatval, "1e40", &f), "'1e40' is out of range");
	EXPECT_FLOAT_EQ(f, 2.5f);
}

TEST(Setters, BoolArgs)
{
	bool b = false;
	EXPECT_EQ(problem_of(opt_set_bool_arg, "YES", &b), "");
	EXPECT_TRUE(b);
	EXPECT_EQ(problem_of(opt_set_bool_arg, "False", &b), "");
	EXPECT_FALSE(b);
	EXPECT_EQ(problem_of(opt_set_bool_arg, "maybe", &b), "Invalid argument 'maybe'");
	EXPECT_EQ(problem_of(opt_set_invbool_arg, "true", &b), "");
	EXPECT_FALSE(b);
	EXPECT_EQ(problem_of(opt_set_invbool_arg, "no", &b), "");
	EXPECT_TRUE(b);
}

TEST(Setters, FlagsCountersAndTexts)
{
	bool b = false;
	EXPECT_EQ(opt_set_bool(&b), nullptr);
	EXPECT_TRUE(b);
	EXPECT_EQ(opt_set_invbool(&b), nullptr);
	EXPECT_FALSE(b);
	int n = 1;
	opt_inc_intval(&n);
	EXPECT_EQ(n, 2);
	const char *place = nullptr;
	const char *text = "kept";
	EXPECT_EQ(opt_set_charp(text, &place), nullptr);
	EXPECT_EQ(place, text); // the pointer itself, no copy
}

// The usage text's buffer: 80 places, then "..." for a show that fills them.
std::string shown(opt_show_fn show, const void *arg)
{
	// The dots sit right behind the show area. A shorter text ends with its own zero byte and
	// hides them; one that fills the whole area has no terminator and runs on into them.
	char buf[OPT_SHOW_LEN + sizeof("...")];
	memcpy(buf + OPT_SHOW_LEN, "...", sizeof("..."));
	show(buf, arg);
	return buf;
}

TEST(Show, Values)
{
	bool t = true;
	int i = -5;
	unsigned u = 7;
	long l = -9;
	unsigned long ul = 11;
	// 2.25 is exact in binary, so printing one decimal is a true tie, which goes to the even digit
	// and gives 2.2.
	float f = 2.25f;
	EXPECT_EQ(shown(opt_show_bool, &t), "true");
	EXPECT_EQ(shown(opt_show_invbool, &t), "false");
	EXPECT_EQ(shown(opt_show_intval, &i), "-5");
	EXPECT_EQ(shown(opt_show_uintval, &u), "7");
	EXPECT_EQ(shown(opt_show_longval, &l), "-9");
	EXPECT_EQ(shown(opt_show_ulongval, &ul), "11");
	EXPECT_EQ(shown(opt_show_floatval, &f), "2.2");
}

TEST(Show, CharpQuotesAndCuts)
{
	// Two quotes, 77 letters and the zero byte make exactly 80. With 78 letters the quotes fill
	// the area and no terminator fits, so the dots show; 100 letters are cut to 78 and still get a
	// closing quote.
	std::string s77(77, 'a'), s78(78, 'b'), s100(100, 'c');
	const char *p = s77.c_str();
	EXPECT_EQ(shown(opt_show_charp, &p), "\"" + s77 + "\"");
	p = s78.c_str();
	EXPECT_EQ(shown(opt_show_charp, &p), "\"" + s78 + "\"...");
	p = s100.c_str();
	EXPECT_EQ(shown(opt_show_charp, &p), "\"" + std::string(78, 'c') + "\"...");
}

TEST(Exits, VersionPrintsAndEndsWithZero)
{
	char path[] = "/tmp/opt_version_XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// The exit happens in a child process and EXPECT_EXIT matches only stderr, so stdout is sent
	// to a file. The flush before dup2 keeps text already buffered out of that file.
	EXPECT_EXIT(
		{
			fflush(stdout);
			dup2(fd, 1);
			opt_version_and_exit((void *)"prog 1.2");
		},
		::testing::ExitedWithCode(0), "");
	char buf[64] = {};
	// pread starts at offset 0 wherever the child's write left the shared file position. Nine
	// bytes are the eight characters and a newline, and the zeroed buffer supplies the terminator.
	EXPECT_EQ(pread(fd, buf, sizeof(buf) - 1, 0), 9);
	EXPECT_STREQ(buf, "prog 1.2\n");
	close(fd);
	unlink(path);
}

TEST(Exits, StderrHooks)
{
	EXPECT_EXIT(opt_log_stderr_exit("%s: %d", "x", 3), ::testing::ExitedWithCode(1),
		    ::testing::StrEq("x: 3\n"));
	// This hook returns to its caller, so its output can be captured in the same process. Like the
	// exiting one, it adds the newline itself.
	testing::internal::CaptureStderr();
	opt_log_stderr("a%sc", "b");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "abc\n");
}

} // namespace
