// Access control: command groups from "--api-groups" (and their faults),
// the allowed-client entries of "--api-allow", and the access check.
#include <gtest/gtest.h>

#include "api/access.h"
#include "api/commands.h"

#include <string>

namespace
{

// Every read-only command in table order, as group R and "*" list them.
std::string read_commands()
{
	// Each name is followed by a bar and none stands before the first, so the tests add the
	// opening bar, or an earlier name, themselves.
	std::string list;
	for (const api_command *row = cmds; row->name; row++) {
		if (!row->write_mode)
			list += std::string(row->name) + "|";
	}
	return list;
}

TEST(Groups, ReadGroupHoldsEveryReadCommand)
{
	api_groups groups;
	std::string problem;
	ASSERT_TRUE(build_api_groups(nullptr, &groups, &problem));
	EXPECT_EQ(groups.lists['R' - 'A'], "|" + read_commands());
	// The literal text pins down the command table itself: the check above builds its expectation
	// from that same table and would follow a changed access mode.
	EXPECT_EQ(groups.lists['R' - 'A'],
		  "|version|config|devs|pools|summary|gpucount|pgacount|notify|devdetails|stats|"
		  "check|coin|usbstats|asccount|");
	// A group the setting does not mention stays an empty string, while "D:" in the next test
	// gives a single bar.
	EXPECT_TRUE(groups.lists['A' - 'A'].empty());
}

TEST(Groups, ListsAndStar)
{
	api_groups groups;
	std::string problem;
	// A star adds the read commands to what stands before it, so group C keeps the write command
	// save as well. The lower-case c fills slot C, and the second spelling of pools in E adds
	// nothing.
	ASSERT_TRUE(build_api_groups("A:version:pools,B:*,c:save:*,D:,E:Pools:POOLS", &groups,
				     &problem))
		<< problem;
	EXPECT_EQ(groups.lists['A' - 'A'], "|version|pools|");
	EXPECT_EQ(groups.lists['B' - 'A'], "|" + read_commands());
	EXPECT_EQ(groups.lists['C' - 'A'], "|save|" + read_commands());
	EXPECT_EQ(groups.lists['D' - 'A'], "|");
	// Names match without regard to case and are written as the table has them.
	EXPECT_EQ(groups.lists['E' - 'A'], "|pools|");
}

struct GroupFault {
	const char *setting;
	const char *problem;
};

// The duplicate message repeats the group letter as typed, while the unknown-command message shows
// it in upper case but leaves the command as typed. A trailing comma counts as one more group with
// an empty name.
const GroupFault group_faults[] = {
	{"AB:version", "API invalid group name 'AB'"},
	{"1:pools", "API invalid group name '1'"},
	{"w:pools", "API group name can't be 'W'"},
	{"R:pools", "API group name can't be 'R'"},
	{"A:pools,a:summary", "API duplicate group name 'a'"},
	{"A:nosuch", "API unknown command 'nosuch' in group 'A'"},
	{"a:version:Nosuch", "API unknown command 'Nosuch' in group 'A'"},
	{"A", "API invalid group name 'A'"},
	{"A:pools,", "API invalid group name ''"},
};

class GroupFaults : public ::testing::TestWithParam<GroupFault>
{
};

TEST_P(GroupFaults, EndTheProgramWithTheirMessage)
{
	api_groups groups;
	std::string problem;
	EXPECT_FALSE(build_api_groups(GetParam().setting, &groups, &problem));
	EXPECT_EQ(problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(Specs, GroupFaults, ::testing::ValuesIn(group_faults));

TEST(Groups, AccessCheck)
{
	api_groups groups;
	std::string problem;
	ASSERT_TRUE(build_api_groups("A:save:version", &groups, &problem));
	// W and R work here although the setting defines only A.
	EXPECT_TRUE(group_allows(groups, 'W', "quit"));
	EXPECT_TRUE(group_allows(groups, 'R', "summary"));
	EXPECT_FALSE(group_allows(groups, 'R', "save"));
	EXPECT_TRUE(group_allows(groups, 'A', "save"));
	EXPECT_FALSE(group_allows(groups, 'A', "summary"));
	// A name that is part of a listed one is not listed.
	EXPECT_FALSE(group_allows(groups, 'A', "sav"));
	// A group without a list and the 0 that client_group gives an unmatched client are both
	// refused, even for a read command.
	EXPECT_FALSE(group_allows(groups, 'B', "version"));
	EXPECT_FALSE(group_allows(groups, 0, "version"));
}

// With a count of 0 nothing was accepted and the remaining fields are not compared.
struct AllowCase {
	const char *setting;
	size_t count;
	uint32_t ip; // of the first entry
	uint32_t mask;
	char group;
};

const AllowCase allow_cases[] = {
	{"10.1.2.3/12", 1, 0x0a000000, 0xfff00000, 'R'},
	{"0/0", 1, 0, 0, 'R'},
	{"W:127.0.0.1", 1, 0x7f000001, 0xffffffff, 'W'},
	{"w:127.0.0.1", 1, 0x7f000001, 0xffffffff, 'W'},
	{"192.168", 1, 0xc0a80000, 0xffffffff, 'R'},
	{"Q:1.2.3.4", 1, 0x01020304, 0xffffffff, 'R'},
	{"A:1.2.3.4", 1, 0x01020304, 0xffffffff, 'A'},
	{" \t1.2.3.4/32", 1, 0x01020304, 0xffffffff, 'R'},
	{"1.2.3.4/1", 1, 0, 0x80000000, 'R'},
	{"1.2.3.4.5", 1, 0x01020304, 0xffffffff, 'R'},
	{"0.0.0.0/0", 0, 0, 0, 0},
	{"1.2.3.4/33", 0, 0, 0, 0},
	{"256.1.1.1", 0, 0, 0, 0},
	{"1.2.3.4/", 0, 0, 0, 0},
	{"localhost", 0, 0, 0, 0},
	{"", 0, 0, 0, 0},
	{",, ,", 0, 0, 0, 0},
	{"bad,W:127.0.0.1,R:192.168.0.0/16", 2, 0x7f000001, 0xffffffff, 'W'},
};

class AllowEntries : public ::testing::TestWithParam<AllowCase>
{
};

TEST_P(AllowEntries, Parsed)
{
	api_groups groups;
	std::string problem;
	ASSERT_TRUE(build_api_groups("A:version", &groups, &problem));
	const AllowCase &c = GetParam();
	std::vector<ip_access_entry> entries = parse_api_allow(c.setting, groups);
	ASSERT_EQ(entries.size(), c.count);
	if (!c.count)
		return;
	EXPECT_EQ(entries[0].ip, c.ip);
	EXPECT_EQ(entries[0].mask, c.mask);
	EXPECT_EQ(entries[0].group, c.group);
}

INSTANTIATE_TEST_SUITE_P(Specs, AllowEntries, ::testing::ValuesIn(allow_cases));

TEST(AllowEntries, FirstMatchingEntryGivesTheGroup)
{
	api_groups groups;
	std::string problem;
	ASSERT_TRUE(build_api_groups(nullptr, &groups, &problem));
	auto entries = parse_api_allow("W:127.0.0.1,R:192.168.0.0/16,W:192.168.1.1", groups);
	EXPECT_EQ(client_group(entries, 0x7f000001), 'W');
	EXPECT_EQ(client_group(entries, 0xc0a80101), 'R');
	EXPECT_EQ(client_group(entries, 0xc0a9ffff), 0);
	EXPECT_EQ(client_group(entries, 0x7f000002), 0);
	EXPECT_EQ(client_group(parse_api_allow("0/0", groups), 0x01020304), 'R');
}

} // namespace
