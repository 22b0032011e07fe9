// The usage text: the letters line, headings, the 20-column name field,
// placeholders, hidden rows and the current values that show functions give.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tests/opt/opt_fixture.h"

namespace
{

// The usage text built by opt_usage is compared with literal text, for a main table with a nested
// one and for a few small tables. The Usage fixture registers the table after the registry reset,
// and its helper copies the returned text and frees it. The show functions get the addresses of
// level and long_text, so the variables are read when the text is built. A test that changes level
// must put it back.
char *noop_flag(void *)
{
	return nullptr;
}
char *noop_value(const char *, void *)
{
	return nullptr;
}

int level = 7;
// It has to be longer than 78 characters, because the expected text takes that many from it and
// then shows the cut with "...".
const char *long_text =
	"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234";

const opt_entry inner[] = {
	opt_flag_row("--inner|-i", noop_flag, nullptr, "inner flag"),
	opt_end_row(),
};

// "--level|-l" names no placeholder, so " <arg>" is added: 16 characters, then 4 blanks to fill
// the field. "--exactly-twenty-chr" fills all 20 and still gets one blank before its description.
const opt_entry table[] = {
	opt_flag_row("--debug|-D", noop_flag, nullptr, "Enable debug"),
	opt_value_row("--level|-l", noop_value, opt_show_intval, &level, "Level"),
	opt_value_row("--name=<n>", noop_value, nullptr, nullptr, "Placeholder with ="),
	opt_value_row("--path <p>", noop_value, nullptr, nullptr, "Placeholder with blank"),
	opt_flag_row("--secret|-S", noop_flag, nullptr, opt_hidden),
	opt_flag_row("--exactly-twenty-chr", noop_flag, nullptr, "Two\nlines"),
	opt_value_row("--long-text", noop_value, opt_show_charp, &long_text, "Cut"),
	opt_subtable_row(inner, "Inner"),
	opt_end_row(),
};

class Usage : public OptTest
{
protected:
	void SetUp() override
	{
		OptTest::SetUp();
		opt_register_table(table, "Main");
	}
	std::string usage(const char *extra)
	{
		char *text = opt_usage("prog", extra);
		EXPECT_NE(text, nullptr);
		// EXPECT_NE lets the test go on after a failure, and a std::string must not be built from
		// null.
		std::string out = text ? text : "";
		free(text);
		return out;
	}
};

TEST_F(Usage, WholeText)
{
	// The letters come from the nested table too, hence the i. The hidden row gives neither its
	// letter S nor a line.
	std::string want = "Usage: prog [-Dli] <x>\n"
			   "Main:\n"
			   "--debug|-D          Enable debug\n"
			   "--level|-l <arg>    Level (default: 7)\n"
			   "--name=<n>          Placeholder with =\n"
			   "--path <p>          Placeholder with blank\n"
			   "--exactly-twenty-chr Two\nlines\n"
			   "--long-text <arg>   Cut (default: \"" +
			   std::string(long_text, 78) +
			   "\"...)\n"
			   "Inner:\n"
			   "--inner|-i          inner flag\n";
	EXPECT_EQ(usage("<x>"), want);
}

TEST_F(Usage, ShowsCurrentValue)
{
	level = -1;
	EXPECT_NE(usage("").find("--level|-l <arg>    Level (default: -1)\n"), std::string::npos);
	// WholeText expects 7 and may run later in the same process.
	level = 7;
}

TEST_F(Usage, EmptyExtraKeepsTrailingBlank)
{
	std::string text = usage("");
	EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Usage: prog [-Dli] \n");
}

TEST_F(Usage, ExtraComesFromUsageRow)
{
	static const opt_entry help[] = {
		opt_flag_row("--help", opt_usage_and_exit, nullptr, "no extra here"),
		opt_flag_row("--usage", opt_usage_and_exit, (void *)"FILE...", "Print usage"),
		opt_end_row(),
	};
	// The --help row has the same callback but a null arg, so it supplies no text and the --usage
	// row's "FILE..." is used.
	opt_register_table(help, nullptr);
	std::string text = usage(nullptr);
	EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Usage: prog [-Dli] FILE...\n");
}

TEST_F(OptTest, NoLettersNoBrackets)
{
	static const opt_entry only_long[] = {
		opt_flag_row("--only", noop_flag, nullptr, "d"),
		opt_flag_row("-h", noop_flag, nullptr, opt_hidden),
		opt_end_row(),
	};
	// Without a heading the rows follow the first line directly. The only letter belongs to a
	// hidden row, so the brackets disappear as well.
	opt_register_table(only_long, nullptr);
	char *text = opt_usage("prog", nullptr);
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "Usage: prog \n--only              d\n");
	free(text);
}

TEST_F(Usage, UsageAndExitPrintsAndEndsWithZero)
{
	char path[] = "/tmp/opt_usage_XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	opt_argv0 = "prog";
	// The exit check can match only stderr, so the child sends its stdout to the temporary file.
	// Flushing first keeps text buffered earlier out of that file.
	EXPECT_EXIT(
		{
			fflush(stdout);
			dup2(fd, 1);
			opt_usage_and_exit((void *)"<x>");
		},
		::testing::ExitedWithCode(0), "");
	std::string printed(4096, '\0');
	// The forked child shares the file offset with this process, so a plain read would begin at
	// the end of what it wrote. pread starts at 0 regardless.
	printed.resize((size_t)pread(fd, printed.data(), printed.size(), 0));
	close(fd);
	unlink(path);
	EXPECT_EQ(printed, usage("<x>"));
}

} // namespace
