// Command handlers on the engine's state: pool numbers and their checks,
// enabling, disabling, removing and reordering pools, adding pools, the
// settings commands, zeroing, saving, and the status records that read
// pools and logging switches.
#include <gtest/gtest.h>

#include "api/access.h"
#include "api/commands.h"
#include "api/control_addpool.h"
#include "api/numbers.h"
#include "api/server.h"
#include "engine/run/globals.h"
#include "engine/stats/stats.h"
#include "engine/pools/pool.h"
#include "support/logging.h"
#include "tests/common/closed_port.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

class Commands : public ::testing::Test
{
protected:
	void SetUp() override
	{
		reset();
		std::string problem;
		ASSERT_TRUE(build_api_groups(nullptr, &apigroups, &problem));
	}
	void TearDown() override
	{
		reset();
	}
	static void reset()
	{
		// addpool starts a test of the new pool; it must end before the
		// pool goes, or it may still be inside the HTTP library when the
		// test program exits.
		for (int i = 0; i < total_pools; i++)
			wait_pool_tested(pools[i]);
		while (total_pools)
			remove_pool(pools[total_pools - 1]);
		currentpool = nullptr;
		enabled_pools = 0;
	}
	// n enabled pools "http://poolI", pool 0 current.
	static void add_pools(int n)
	{
		for (int i = 0; i < n; i++) {
			struct pool *p = add_pool();
			p->rpc_url = strdup(("http://pool" + std::to_string(i)).c_str());
			p->rpc_user = strdup("user");
			p->enabled = POOL_ENABLED;
			enabled_pools++;
		}
		currentpool = n ? pools[0] : nullptr;
	}
	// The plain reply's Code and Msg.
	static std::string run(api_handler handler, const char *param, char group = 'W')
	{
		api_reply reply;
		std::string text = param ? param : "";
		handler(&reply, param ? text.data() : nullptr, false, group);
		return reply.text;
	}
	static std::string status(api_handler handler, const char *param)
	{
		std::string text = run(handler, param);
		size_t code = text.find("Code=");
		size_t end = text.find(",Description=");
		return text.substr(code, end - code);
	}
};

struct NumberCase {
	const char *text;
	bool ok;
	int value;
};

// The whole text must be one number that fits an int. A leading blank, a sign and a trailing
// newline pass; other trailing characters do not. 2147483647 is the largest value accepted and
// 2147483648 is one too many. The smallest is written as -2147483647 - 1 because 2147483648 is not
// an int before the minus applies.
const NumberCase number_cases[] = {
	{"0", true, 0},
	{" 12", true, 12},
	{"-3", true, -3},
	{"+4", true, 4},
	{"7\n", true, 7},
	{"abc", false, 0},
	{"", false, 0},
	{"1x", false, 0},
	{"99999999999", false, 0},
	{"2147483647", true, 2147483647},
	{"-2147483648", true, -2147483647 - 1},
	{"2147483648", false, 0},
	{"-", false, 0},
	{"1 2", false, 0},
};

class WholeNumbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(WholeNumbers, Read)
{
	// No case expects 99, so a parser that reports success without storing a value is caught.
	int value = 99;
	EXPECT_EQ(parse_whole_number(GetParam().text, &value), GetParam().ok);
	if (GetParam().ok) {
		EXPECT_EQ(value, GetParam().value);
	}
}

INSTANTIATE_TEST_SUITE_P(Texts, WholeNumbers, ::testing::ValuesIn(number_cases));

// Every command that takes one pool number checks it the same way.
struct PoolNumberCase {
	const char *param;
	int pools;
	const char *expected;
};

// Without pools the answer is code 8 even for a well-formed number. Text that is no number, or too
// large for an int, is reported as pool -1, just like a real -1.
const PoolNumberCase pool_number_cases[] = {
	{"1", 0, "Code=8,Msg=No pools"},
	{nullptr, 3, "Code=25,Msg=Missing pool id parameter"},
	{"", 3, "Code=25,Msg=Missing pool id parameter"},
	{"3", 3, "Code=26,Msg=Invalid pool id 3 - range is 0 - 2"},
	{"-1", 3, "Code=26,Msg=Invalid pool id -1 - range is 0 - 2"},
	{"abc", 3, "Code=26,Msg=Invalid pool id -1 - range is 0 - 2"},
	{"99999999999", 3, "Code=26,Msg=Invalid pool id -1 - range is 0 - 2"},
};

// Commands already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class PoolNumbers : public Commands, public ::testing::WithParamInterface<PoolNumberCase>
{
};

TEST_P(PoolNumbers, CheckedAlike)
{
	const PoolNumberCase &c = GetParam();
	add_pools(c.pools);
	// The four handlers run one after another on the same pools, so a refused call that changed
	// the pool count would show at once.
	for (api_handler handler : {switchpool, enablepool, disablepool, removepool}) {
		EXPECT_EQ(status(handler, c.param), c.expected);
		EXPECT_EQ(total_pools, c.pools);
	}
}

INSTANTIATE_TEST_SUITE_P(Params, PoolNumbers, ::testing::ValuesIn(pool_number_cases));

TEST_F(Commands, SwitchpoolEnablesThePool)
{
	add_pools(3);
	// Disabled by hand, with the count lowered from 3 to 2 to match; the switch has to bring both
	// back.
	pools[1]->enabled = POOL_DISABLED;
	enabled_pools--;
	EXPECT_EQ(status(switchpool, "1"), "Code=27,Msg=Switching to pool 1:'http://pool1'");
	EXPECT_EQ(pools[1]->enabled, POOL_ENABLED);
	EXPECT_EQ(enabled_pools, 3);
}

TEST_F(Commands, EnableAndDisableKeepTheCount)
{
	add_pools(2);
	EXPECT_EQ(status(enablepool, "0"), "Code=49,Msg=Pool 0:'http://pool0' already enabled");
	EXPECT_EQ(status(disablepool, "0"), "Code=48,Msg=Disabling pool 0:'http://pool0'");
	EXPECT_EQ(enabled_pools, 1);
	EXPECT_EQ(status(disablepool, "0"), "Code=50,Msg=Pool 0:'http://pool0' already disabled");
	// Pool 0 is already off, which makes pool 1 the last enabled one, and it must stay on.
	EXPECT_EQ(status(disablepool, "1"),
		  "Code=51,Msg=Cannot disable last active pool 1:'http://pool1'");
	EXPECT_EQ(pools[1]->enabled, POOL_ENABLED);
	// A rejecting pool is not counted as enabled: the count is still 1 here, and enabling pool 0
	// raises it to 2.
	pools[0]->enabled = POOL_REJECTING;
	EXPECT_EQ(status(enablepool, "0"), "Code=47,Msg=Enabling pool 0:'http://pool0'");
	EXPECT_EQ(enabled_pools, 2);
}

// A pool disabled for rejecting is not counted as enabled: disabling it
// leaves the count, so the last two enabled pools can still be told apart.
TEST_F(Commands, DisablingARejectingPoolKeepsTheCount)
{
	add_pools(3);
	pools[2]->enabled = POOL_REJECTING;
	enabled_pools--;
	EXPECT_EQ(status(disablepool, "2"), "Code=48,Msg=Disabling pool 2:'http://pool2'");
	EXPECT_EQ(pools[2]->enabled, POOL_DISABLED);
	EXPECT_EQ(enabled_pools, 2);
	EXPECT_EQ(status(disablepool, "1"), "Code=48,Msg=Disabling pool 1:'http://pool1'");
	EXPECT_EQ(status(disablepool, "0"),
		  "Code=51,Msg=Cannot disable last active pool 0:'http://pool0'");
	EXPECT_EQ(enabled_pools, 1);
}

TEST_F(Commands, Removepool)
{
	add_pools(1);
	// This pool is both the last and the current one; the last-pool answer takes precedence.
	EXPECT_EQ(status(removepool, "0"), "Code=66,Msg=Cannot remove last pool 0:'http://pool0'");
	reset();
	add_pools(3);
	// The current pool cannot be left while no other takes over.
	EXPECT_EQ(status(removepool, "0"),
		  "Code=67,Msg=Cannot remove active pool 0:'http://pool0'");
	EXPECT_EQ(total_pools, 3);
	currentpool = pools[1];
	// Remembered to show how the gap is closed: the last pool moves into slot 0 and is renumbered
	// from 2 to 0, while pool 1 keeps its place.
	struct pool *old2 = pools[2];
	EXPECT_EQ(status(removepool, "0"), "Code=68,Msg=Removed pool 0:'http://pool0'");
	EXPECT_EQ(total_pools, 2);
	EXPECT_EQ(pools[0], old2);
	EXPECT_EQ(old2->pool_no, 0);
	EXPECT_EQ(enabled_pools, 2);
}

// Priorities in order of pool number, so {1, 2, 0, 3} means that pool 2 comes first and pool 0
// second.
std::vector<int> priorities()
{
	std::vector<int> out;
	for (int i = 0; i < total_pools; i++)
		out.push_back(pools[i]->priority);
	return out;
}

TEST_F(Commands, Poolpriority)
{
	add_pools(4);
	// Listed pools take priorities from 0 upwards and the others follow in their former order:
	// pool 2 gets 0, pool 0 gets 1, then pools 1 and 3 get 2 and 3.
	EXPECT_EQ(status(poolpriority, "2,0"), "Code=73,Msg=Changed pool priorities");
	EXPECT_EQ(priorities(), (std::vector<int>{1, 2, 0, 3}));
	EXPECT_EQ(status(poolpriority, "2,2"), "Code=74,Msg=Duplicate pool specified 2");
	EXPECT_EQ(status(poolpriority, "1,9"), "Code=26,Msg=Invalid pool id 9 - range is 0 - 3");
	EXPECT_EQ(status(poolpriority, "1,x"), "Code=26,Msg=Invalid pool id -1 - range is 0 - 3");
	// Each refused list began with a valid number, yet nothing moved: a list is applied whole or
	// not at all.
	EXPECT_EQ(priorities(), (std::vector<int>{1, 2, 0, 3}));
	// A trailing comma ends the list.
	EXPECT_EQ(status(poolpriority, "3,"), "Code=73,Msg=Changed pool priorities");
	// Pool 3 gets 0; the others keep their previous order of 2, 0, 1 and get 1, 2 and 3.
	EXPECT_EQ(priorities(), (std::vector<int>{2, 3, 1, 0}));
	EXPECT_EQ(status(poolpriority, ""), "Code=25,Msg=Missing pool id parameter");
}

struct AddpoolCase {
	const char *param;
	bool ok;
	const char *url;
	const char *user;
	const char *pass;
	const char *shown; // what a refusal may show
};

const AddpoolCase addpool_cases[] = {
	{"http://a:1,u,p", true, "http://a:1", "u", "p", ""},
	{"http://a,,p", true, "http://a", "", "p", ""},
	{"http://a,u,p\\,q,ignored", true, "http://a", "u", "p,q", ""},
	{"http://a\\\\b,u\\,v,p\\", true, "http://a\\b", "u,v", "p\\", ""},
	{"http://a,u", false, "", "", "", "http://a,u"},
	{"http://a,u,", false, "", "", "", "http://a,u"},
	{"http://a,u,,secret", false, "", "", "", "http://a,u"},
	{"http://a", false, "", "", "", "http://a"},
	{"http://a,", false, "", "", "", "http://a"},
};

class AddpoolSplit : public ::testing::TestWithParam<AddpoolCase>
{
};

TEST_P(AddpoolSplit, Fields)
{
	const AddpoolCase &c = GetParam();
	addpool_details d;
	ASSERT_EQ(split_addpool(c.param, &d), c.ok);
	if (c.ok) {
		EXPECT_EQ(d.url, c.url);
		EXPECT_EQ(d.user, c.user);
		EXPECT_EQ(d.pass, c.pass);
	} else {
		// shown_len counts characters of the original parameter, not of the split fields.
		EXPECT_EQ(std::string(c.param).substr(0, d.shown_len), c.shown);
	}
}

INSTANTIATE_TEST_SUITE_P(Params, AddpoolSplit, ::testing::ValuesIn(addpool_cases));

TEST_F(Commands, AddpoolMessages)
{
	EXPECT_EQ(status(addpool, nullptr), "Code=52,Msg=Missing addpool details");
	EXPECT_EQ(status(addpool, ""), "Code=52,Msg=Missing addpool details");
	EXPECT_EQ(status(addpool, "http://x,user,,secret"),
		  "Code=53,Msg=Invalid addpool details 'http://x\\,user'");
	EXPECT_EQ(total_pools, 0);
	const std::string url = closed_pool_url();
	EXPECT_EQ(status(addpool, (url + ",user,pa\\,ss").c_str()),
		  "Code=55,Msg=Added pool '" + url + "'");
	ASSERT_EQ(total_pools, 1);
	EXPECT_EQ(pools[0]->rpc_url, url);
	EXPECT_STREQ(pools[0]->rpc_user, "user");
	EXPECT_STREQ(pools[0]->rpc_pass, "pa,ss");
	EXPECT_EQ(pools[0]->enabled, POOL_ENABLED);
	EXPECT_EQ(enabled_pools, 1);
	// The same URL again is a second pool.
	EXPECT_EQ(status(addpool, (url + ",user,p").c_str()),
		  "Code=55,Msg=Added pool '" + url + "'");
	EXPECT_EQ(total_pools, 2);
}

// A detail that a saved file could not hold is refused before any pool is
// made; UTF-8 beyond ASCII is taken.
TEST_F(Commands, AddpoolTakesOnlyTextASavedFileHolds)
{
	const struct {
		const char *param;
		const char *answer;
	} cases[] = {
		{"http://x:1,u,p\xff",
		 "Code=53,Msg=Invalid addpool details 'the password is not UTF-8 text'"},
		{"http://x:1,\xc3\x28,p",
		 "Code=53,Msg=Invalid addpool details 'the user is not UTF-8 text'"},
		{"http://\xed\xa0\x80:1,u,p",
		 "Code=53,Msg=Invalid addpool details 'the URL is not UTF-8 text'"},
		{"http://x:1,u,\xc0\xaf",
		 "Code=53,Msg=Invalid addpool details 'the password is not UTF-8 text'"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(status(addpool, c.param), c.answer) << c.param;
	EXPECT_EQ(total_pools, 0);
	EXPECT_EQ(status(addpool, "http://x:1,m\xc3\xbcller,\xe2\x82\xac"),
		  "Code=55,Msg=Added pool 'http://x:1'");
	ASSERT_EQ(total_pools, 1);
	EXPECT_STREQ(pools[0]->rpc_user, "m\xc3\xbcller");
}

TEST_F(Commands, FailoverOnly)
{
	bool saved = opt_fail_only;
	EXPECT_EQ(status(failoveronly, nullptr), "Code=75,Msg=Missing parameter: true/false");
	// Case does not matter and one letter can be enough: "True" and "f" are both accepted.
	EXPECT_EQ(status(failoveronly, "True"), "Code=77,Msg=Failover-Only set to true");
	EXPECT_TRUE(opt_fail_only);
	// A refused word leaves the switch at the value set before it.
	EXPECT_EQ(status(failoveronly, "yes"),
		  "Code=76,Msg=Invalid parameter should be true or false");
	EXPECT_TRUE(opt_fail_only);
	EXPECT_EQ(status(failoveronly, "f"), "Code=77,Msg=Failover-Only set to false");
	EXPECT_FALSE(opt_fail_only);
	opt_fail_only = saved;
}

struct SetconfigCase {
	const char *param;
	const char *expected;
	int queue; // opt_queue afterwards
};

// The number is checked before the name: "foo,-1" gets the range answer, and only "foo,5" reaches
// the unknown-config one. Text that is no number, or too large for an int, counts as -1. Replies
// repeat the name in the caller's spelling. Refused cases expect 1, the value the test puts in
// opt_queue beforehand.
const SetconfigCase setconfig_cases[] = {
	{"queue,2", "Code=82,Msg=Set config 'queue' to 2", 2},
	{"Queue,3", "Code=82,Msg=Set config 'Queue' to 3", 3},
	{"Queue,10000", "Code=84,Msg=Invalid number (10000) for 'Queue' range is 0-9999", 1},
	{"foo,5", "Code=83,Msg=Unknown config 'foo'", 1},
	{"foo,-1", "Code=84,Msg=Invalid number (-1) for 'foo' range is 0-9999", 1},
	{"queue,abc", "Code=84,Msg=Invalid number (-1) for 'queue' range is 0-9999", 1},
	{"queue,99999999999", "Code=84,Msg=Invalid number (-1) for 'queue' range is 0-9999", 1},
	{"queue", "Code=86,Msg=Missing config value N for 'queue\\,N'", 1},
	{"queue,", "Code=86,Msg=Missing config value N for 'queue\\,N'", 1},
	{"", "Code=85,Msg=Missing config parameters 'name\\,N'", 1},
};

class Setconfig : public Commands, public ::testing::WithParamInterface<SetconfigCase>
{
};

TEST_P(Setconfig, Queue)
{
	int saved = opt_queue;
	opt_queue = 1;
	EXPECT_EQ(status(setconfig, GetParam().param), GetParam().expected);
	EXPECT_EQ(opt_queue, GetParam().queue);
	opt_queue = saved;
}

INSTANTIATE_TEST_SUITE_P(Params, Setconfig, ::testing::ValuesIn(setconfig_cases));

TEST_F(Commands, SetconfigScantimeAndExpiry)
{
	int scantime = opt_scantime, expiry = opt_expiry;
	EXPECT_EQ(status(setconfig, "scantime,30"), "Code=82,Msg=Set config 'scantime' to 30");
	EXPECT_EQ(status(setconfig, "EXPIRY,0"), "Code=82,Msg=Set config 'EXPIRY' to 0");
	EXPECT_EQ(opt_scantime, 30);
	EXPECT_EQ(opt_expiry, 0);
	opt_scantime = scantime;
	opt_expiry = expiry;
}

TEST_F(Commands, Zero)
{
	EXPECT_EQ(status(dozero, nullptr), "Code=94,Msg=Missing zero parameters");
	EXPECT_EQ(status(dozero, "all"), "Code=75,Msg=Missing parameter: true/false");
	EXPECT_EQ(status(dozero, "all,"), "Code=75,Msg=Missing parameter: true/false");
	EXPECT_EQ(status(dozero, "pools,true"), "Code=95,Msg=Invalid zero parameter 'pools'");
	EXPECT_EQ(status(dozero, "all,maybe"),
		  "Code=76,Msg=Invalid parameter should be true or false");
	// Both start non-zero so that clearing shows. BestShare resets best_diff and leaves
	// total_accepted at 5; only "all" clears that as well.
	best_diff = 77;
	total_accepted = 5;
	EXPECT_EQ(status(dozero, "BestShare,false"),
		  "Code=97,Msg=Zeroed BestShare stats without summary");
	EXPECT_EQ(best_diff, 0u);
	EXPECT_EQ(total_accepted, 5);
	EXPECT_EQ(status(dozero, "all,false"), "Code=97,Msg=Zeroed All stats without summary");
	EXPECT_EQ(total_accepted, 0);
}

TEST_F(Commands, SimpleAnswers)
{
	EXPECT_EQ(status(dohotplug, "anything"), "Code=102,Msg=Hotplug is not available");
	EXPECT_EQ(status(privileged, nullptr), "Code=46,Msg=Privileged access OK");
	EXPECT_EQ(status(devstatus, nullptr), "Code=10,Msg=No GPUs");
	EXPECT_EQ(status(usbstats, nullptr), "Code=88,Msg=No USB Statistics");
	// Looks at the full reply, because status() cuts the STATUS field away.
	EXPECT_NE(run(usbstats, nullptr).find("STATUS=I,"), std::string::npos);
	EXPECT_EQ(status(poolstatus, nullptr), "Code=8,Msg=No pools");
	EXPECT_EQ(status(checkcommand, ""), "Code=71,Msg=Missing check cmd");
}

TEST_F(Commands, Check)
{
	// Existence and access are separate answers: save exists for both groups, but R may not run
	// it.
	EXPECT_NE(run(checkcommand, "save", 'R').find("CHECK,Exists=Y,Access=N|"),
		  std::string::npos);
	EXPECT_NE(run(checkcommand, "save", 'W').find("CHECK,Exists=Y,Access=Y|"),
		  std::string::npos);
	// Names must match in case here, unlike in the groups setting, so "Save" does not exist and
	// access is N even for W.
	EXPECT_NE(run(checkcommand, "Save", 'W').find("CHECK,Exists=N,Access=N|"),
		  std::string::npos);
	EXPECT_NE(run(checkcommand, "pools", 'R').find("CHECK,Exists=Y,Access=Y|"),
		  std::string::npos);
}

TEST_F(Commands, DebugSwitches)
{
	// The order of this array must match the indexes used to restore the switches at the end of
	// the test.
	bool saved[] = {opt_realquiet,         opt_quiet,   opt_log_output, opt_debug, opt_protocol,
			want_per_device_stats, opt_worktime};
	opt_realquiet = opt_quiet = opt_log_output = opt_debug = false;
	opt_protocol = want_per_device_stats = opt_worktime = false;
	opt_quiet = true;
	// The calls build on each other, each starting from the switches the previous one left. D
	// turns on debug together with verbose, and clears the quiet switch set just above.
	EXPECT_NE(run(debugstate, "D")
			  .find("DEBUG,Silent=false,Quiet=false,Verbose=true,Debug=true,"),
		  std::string::npos);
	// After D had turned both on, d leaves debug off and verbose off with it.
	EXPECT_NE(run(debugstate, "d").find("Verbose=false,Debug=false,"), std::string::npos);
	// x changes neither switch, yet the reply still carries the record.
	EXPECT_NE(run(debugstate, "x").find("Verbose=false,Debug=false,"), std::string::npos);
	// s and w run first to give n something to act on: its reply keeps Silent on but shows the
	// other switches off, WorkTime included.
	run(debugstate, "s");
	run(debugstate, "w");
	EXPECT_NE(run(debugstate, "n")
			  .find("Silent=true,Quiet=false,Verbose=false,Debug=false,RPCProto=false,"
				"PerDevice=false,WorkTime=false|"),
		  std::string::npos);
	// p turns on the per-device statistics and verbose along with them.
	EXPECT_NE(
		run(debugstate, "p").find("Verbose=true,Debug=false,RPCProto=false,PerDevice=true"),
		std::string::npos);
	opt_realquiet = saved[0];
	opt_quiet = saved[1];
	opt_log_output = saved[2];
	opt_debug = saved[3];
	opt_protocol = saved[4];
	want_per_device_stats = saved[5];
	opt_worktime = saved[6];
}

TEST_F(Commands, PoolsRecord)
{
	add_pools(2);
	// An idle pool is reported as Dead although it is still enabled; a rejecting one is reported
	// as Rejecting.
	pools[0]->idle = true;
	pools[1]->enabled = POOL_REJECTING;
	// Carries a recognisable password, which the last check looks for in the entire reply, so it
	// cannot slip out through another field either.
	pools[1]->rpc_proxy = strdup("bob:hunter2@proxy:1080");
	pools[1]->rpc_proxytype = 5;
	std::string text = run(poolstatus, nullptr);
	EXPECT_NE(text.find("Code=7,Msg=2 Pool(s),"), std::string::npos);
	EXPECT_NE(text.find("|POOL=0,URL=http://pool0,Status=Dead,Priority=0,Long Poll=N,"),
		  std::string::npos)
		<< text;
	EXPECT_NE(text.find("|POOL=1,URL=http://pool1,Status=Rejecting,Priority=1,"),
		  std::string::npos);
	// Pool 0 has no proxy: its two fields are present but empty.
	EXPECT_NE(text.find(",Proxy Type=,Proxy=,"), std::string::npos);
	EXPECT_NE(text.find(",Proxy Type=socks5:,Proxy=bob:********@proxy:1080,"),
		  std::string::npos);
	EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(MaskedProxy, PasswordNeverShown)
{
	// The colon before a port does not mark a password; only one between the user and the @ does,
	// so the first two texts come back unchanged.
	EXPECT_EQ(masked_proxy("host:8080"), "host:8080");
	EXPECT_EQ(masked_proxy("bob@host:8080"), "bob@host:8080");
	EXPECT_EQ(masked_proxy("bob:pw@host:8080"), "bob:********@host:8080");
	// The password reaches to the last @, so one inside it is hidden too. The eight stars do not
	// depend on its length.
	EXPECT_EQ(masked_proxy("bob:p@w@host"), "bob:********@host");
}

// Gives each test a fresh directory of its own and one pool to be written to the saved file.
class Save : public Commands
{
protected:
	void SetUp() override
	{
		// Must come first, since the reset inside it would remove the pool added below.
		Commands::SetUp();
		// mkdtemp writes the final name over the X characters, so this has to be a writable array.
		char tmpl[] = "/tmp/qxapi-save-XXXXXX";
		ASSERT_TRUE(mkdtemp(tmpl));
		dir = tmpl;
		add_pools(1);
	}
	void TearDown() override
	{
		std::string cmd = "rm -rf " + dir;
		ASSERT_EQ(system(cmd.c_str()), 0);
		Commands::TearDown();
	}
	static std::string read_file(const std::string &name)
	{
		std::ifstream in(name);
		std::stringstream all;
		all << in.rdbuf();
		return all.str();
	}
	std::string dir;
};

TEST_F(Save, WritesOwnerOnlyThroughARename)
{
	std::string name = dir + "/saved.conf";
	EXPECT_EQ(status(dosave, name.c_str()),
		  "Code=44,Msg=Configuration saved to file '" + name + "'");
	struct stat st;
	ASSERT_EQ(stat(name.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_NE(read_file(name).find("\"url\" : \"http://pool0\""), std::string::npos);
	// A regular file that is there already is replaced the same way.
	{
		std::ofstream out(name);
		out << "old";
	}
	ASSERT_EQ(chmod(name.c_str(), 0644), 0);
	EXPECT_EQ(status(dosave, name.c_str()),
		  "Code=44,Msg=Configuration saved to file '" + name + "'");
	ASSERT_EQ(stat(name.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_NE(read_file(name).find("\"url\" : \"http://pool0\""), std::string::npos);
	// Only the file itself is left: no temporary beside it.
	std::string ls = "test $(ls -A " + dir + " | wc -l) -eq 1";
	EXPECT_EQ(system(ls.c_str()), 0);
}

// The temporary name beside the file must fit the folder's name limit as
// well, up to the longest name the folder takes; a longer one is refused.
TEST_F(Save, TakesEveryNameTheFolderTakes)
{
	const struct {
		size_t len;
		bool saved;
	} cases[] = {{1, true}, {247, true}, {248, true}, {254, true}, {255, true}, {256, false}};
	for (const auto &c : cases) {
		std::string name = dir + "/" + std::string(c.len, 'n');
		std::string want =
			c.saved ? "Code=44,Msg=Configuration saved to file '" + name + "'"
				: "Code=43,Msg=Can't open or create save file '" + name + "'";
		EXPECT_EQ(status(dosave, name.c_str()), want) << c.len;
		if (!c.saved)
			continue;
		// Again over the regular file the first save left.
		EXPECT_EQ(status(dosave, name.c_str()), want) << c.len;
		EXPECT_NE(read_file(name).find("\"url\" : \"http://pool0\""), std::string::npos)
			<< c.len;
		ASSERT_EQ(unlink(name.c_str()), 0) << c.len;
	}
	// No temporary was left behind.
	std::string ls = "test $(ls -A " + dir + " | wc -l) -eq 0";
	EXPECT_EQ(system(ls.c_str()), 0);
}

// Only a regular file is replaced; anything else at the name is refused
// and stays as it was (a link is judged itself, not what it points at).
TEST_F(Save, NameThatIsNoRegularFileIsRefusedAndKept)
{
	std::string target = dir + "/target";
	{
		std::ofstream out(target);
		out << "keep";
	}
	struct special {
		const char *name;
		std::function<int(const std::string &)> make;
	} cases[] = {
		{"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
		{"dir", [](const std::string &p) { return mkdir(p.c_str(), 0700); }},
		{"link", [&](const std::string &p) { return symlink(target.c_str(), p.c_str()); }},
		{"dangling", [&](const std::string &p) { return symlink("gone", p.c_str()); }},
		{"socket",
		 [](const std::string &p) {
			 int s = socket(AF_UNIX, SOCK_STREAM, 0);
			 struct sockaddr_un sa = {};
			 sa.sun_family = AF_UNIX;
			 snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", p.c_str());
			 int rc = bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa));
			 close(s);
			 return rc;
		 }},
	};
	for (const special &c : cases) {
		std::string name = dir + "/" + c.name;
		ASSERT_EQ(c.make(name), 0) << c.name;
		struct stat before, after;
		ASSERT_EQ(lstat(name.c_str(), &before), 0);
		EXPECT_EQ(status(dosave, name.c_str()),
			  "Code=43,Msg=Can't open or create save file '" + name + "'")
			<< c.name;
		ASSERT_EQ(lstat(name.c_str(), &after), 0) << c.name;
		EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
		EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
	}
	EXPECT_EQ(read_file(target), "keep");
	// Nothing was left beside them: the target and the five names.
	std::string ls = "test $(ls -A " + dir + " | wc -l) -eq 6";
	EXPECT_EQ(system(ls.c_str()), 0);
}

TEST_F(Save, UnwritablePlaceAnswers43AndWritesNothing)
{
	// The parent directories do not exist, so no file can be created there.
	std::string name = dir + "/missing/dir/x.conf";
	EXPECT_EQ(status(dosave, name.c_str()),
		  "Code=43,Msg=Can't open or create save file '" + name + "'");
	// A neighbouring file, which must come through the failed save unchanged.
	std::string existing = dir + "/keep.conf";
	{
		std::ofstream out(existing);
		out << "old";
	}
	ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
	// A directory at the name cannot be replaced.
	std::string sub = dir + "/sub";
	EXPECT_EQ(status(dosave, sub.c_str()),
		  "Code=43,Msg=Can't open or create save file '" + sub + "'");
	EXPECT_EQ(read_file(existing), "old");
}

} // namespace
