// Registration: heading rows and nested tables, the counters, name
// iteration, and the fatal checks of malformed rows.
#include "tests/opt/opt_fixture.h"

namespace
{

// Tables and single rows are registered here, and the resulting opt_table, counters and name
// iterators are checked directly, without parsing any arguments. The callbacks therefore only fill
// their slots. OptTest empties the registry around each test, so counts and row indexes start from
// zero. Malformed rows are expected to end the process, so those registrations run in a child and
// leave the parent's registry alone.
char *noop_flag(void *)
{
	return nullptr;
}
char *noop_value(const char *, void *)
{
	return nullptr;
}

const opt_entry nested[] = {
	opt_flag_row("-n", noop_flag, nullptr, "nested flag"),
	opt_end_row(),
};

// With a heading this flattens to five rows: Outer, --alpha, Nested, -n and --beta.
const opt_entry outer[] = {
	opt_value_row("--alpha|-a", noop_value, nullptr, nullptr, "value with short name"),
	opt_subtable_row(nested, "Nested"),
	opt_flag_row("--beta|--gamma|-b", noop_flag, nullptr, "flag with two long names"),
	opt_end_row(),
};

TEST_F(OptTest, HeadingRowsCountTheirGroup)
{
	opt_register_table(outer, "Outer");
	ASSERT_EQ(opt_count, 5u);
	EXPECT_EQ(opt_table[0].type, OPT_SUBTABLE);
	EXPECT_STREQ(opt_table[0].desc, "Outer");
	EXPECT_EQ(opt_table[0].names, nullptr);
	// A heading keeps a row count in its pointer field, and the count includes the heading itself.
	// Outer spans all 5 rows, while Nested covers itself and -n, which makes 2.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(opt_table[0].arg), 5u);
	EXPECT_STREQ(opt_table[1].names, "--alpha|-a");
	EXPECT_STREQ(opt_table[2].desc, "Nested");
	EXPECT_EQ(reinterpret_cast<uintptr_t>(opt_table[2].arg), 2u);
	EXPECT_STREQ(opt_table[3].names, "-n");
	EXPECT_STREQ(opt_table[4].names, "--beta|--gamma|-b");
	// The letters are a, n and b, of which only a belongs to a value row. The long names are
	// alpha, beta and gamma, so aliases count separately although they share a row.
	EXPECT_EQ(opt_num_short, 3u);
	EXPECT_EQ(opt_num_short_arg, 1u);
	EXPECT_EQ(opt_num_long, 3u);
}

TEST_F(OptTest, NameIterationSkipsHeadings)
{
	opt_register_table(outer, "Outer");
	// This row lands at index 5, behind the five from the table. Its name must end before the "=",
	// giving "delta" with length 5.
	_opt_register("--delta=<d>", OPT_VALUE, nullptr, noop_value, nullptr, nullptr,
		      "placeholder");
	std::vector<std::string> longs, shorts;
	std::vector<unsigned> long_rows, short_rows;
	unsigned i, len;
	for (const char *p = first_lopt(&i, &len); p; p = next_lopt(p, &i, &len)) {
		// The pointer leads into the row's names string, where "|" or "=" may follow, so the
		// length is needed to cut the name out.
		longs.emplace_back(p, len);
		long_rows.push_back(i);
	}
	for (const char *p = first_sopt(&i); p; p = next_sopt(p, &i)) {
		shorts.emplace_back(p, 1);
		short_rows.push_back(i);
	}
	EXPECT_EQ(longs, (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
	// Rows 0 and 2 are headings and are passed over. Row 4 appears twice because it has two long
	// names.
	EXPECT_EQ(long_rows, (std::vector<unsigned>{1, 4, 4, 5}));
	EXPECT_EQ(shorts, (std::vector<std::string>{"a", "n", "b"}));
	EXPECT_EQ(short_rows, (std::vector<unsigned>{1, 3, 4}));
}

TEST_F(OptTest, EmptyRegistryHasNoNames)
{
	unsigned i, len;
	EXPECT_EQ(first_lopt(&i, &len), nullptr);
	EXPECT_EQ(first_sopt(&i), nullptr);
}

struct bad_row {
	const char *names;
	opt_type type;
	const char *desc;
	const char *message;
};

const bad_row bad_rows[] = {
	{"--x", (opt_type)3, "d", "Option --x: unknown entry type 3\n"},
	{"--x", OPT_SUBTABLE, "d", "Option --x: unknown entry type 4\n"},
	{"--x", OPT_FLAG, nullptr, "Option --x: description cannot be NULL\n"},
	{"x", OPT_FLAG, "d", "Option x: does not begin with '-'\n"},
	{"--|-x", OPT_FLAG, "d", "Option --|-x: invalid long option '--'\n"},
	{"--x|-xy", OPT_VALUE, "d", "Option --x|-xy: invalid short option '-xy'\n"},
	{"--x=<n>", OPT_FLAG, "d", "Option --x=<n>: does not take arguments '<n>'\n"},
	{"-x <n>", OPT_FLAG, "d", "Option -x <n>: does not take arguments '<n>'\n"},
};

class BadRow : public OptTest, public ::testing::WithParamInterface<bad_row>
{
};

TEST_P(BadRow, EndsProcessWithMessage)
{
	const bad_row &b = GetParam();
	// The message is matched in full, including its newline, so further output on stderr would
	// fail the case.
	EXPECT_EXIT(_opt_register(b.names, b.type, noop_flag, noop_value, nullptr, nullptr, b.desc),
		    ::testing::ExitedWithCode(1), ::testing::StrEq(b.message));
	if (b.type == OPT_SUBTABLE)
		return; // in a static table that row kind means a nested table
	// The row is filled in directly so that the case's type and description reach the check
	// unchanged. It must fail with the same text as a row registered singly.
	const opt_entry table[] = {
		{{b.names}, b.type, noop_flag, noop_value, nullptr, nullptr, b.desc},
		opt_end_row()};
	EXPECT_EXIT(opt_register_table(table, "heading"), ::testing::ExitedWithCode(1),
		    ::testing::StrEq(b.message));
}

INSTANTIATE_TEST_SUITE_P(Checks, BadRow, ::testing::ValuesIn(bad_rows));

TEST_F(OptTest, ValueRowMayCarryPlaceholder)
{
	// Everything after the "=" belongs to the placeholder, so "|-y" is part of it and no short
	// name is counted.
	_opt_register("--x=<n>|-y", OPT_VALUE, nullptr, noop_value, nullptr, nullptr, "d");
	EXPECT_EQ(opt_count, 1u);
	EXPECT_EQ(opt_num_long, 1u);
	EXPECT_EQ(opt_num_short, 0u); // the placeholder ends the list of names
}

TEST_F(OptTest, FreeTableClearsPointerKeepsCounters)
{
	opt_register_table(outer, nullptr);
	opt_free_table();
	EXPECT_EQ(opt_table, nullptr);
	// Since freeing leaves the counters at their old values, reset_registry has to zero them
	// itself before a table is registered again.
	EXPECT_EQ(opt_num_long, 3u);
}

} // namespace
