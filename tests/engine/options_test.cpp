// The option tables: what each option stores, the problems it answers on
// the command line (exact texts, exit status 1), "--help" and "--version".
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/engine/options_fixture.h"

namespace
{

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string instead of an error, so a caller that needs
// the content has to check for that itself.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A scratch file of this build tree: two builds may run their tests at
// once. Not named by the process id, since a death test's child is a fresh
// run of this program that must find the same name.
std::string temp_path(const std::string &name)
{
	return std::string(QX_BINARY_DIR) + "/tests/options_test_" + name;
}

// One refused command line. The message needs to be only a part of what the child prints, so
// anything logged around it does not matter.
struct cmdline_problem {
	std::vector<std::string> args;
	const char *message;
};

const cmdline_problem cmdline_problems[] = {
	{{"--nosuch=1"}, "quoxel: --nosuch=1: unrecognized option"},
	{{"--que"}, "quoxel: --que: unrecognized option"},
	{{"-Dz"}, "quoxel: -Dz: unrecognized option"},
	{{"--queue"}, "quoxel: --queue: requires an argument"},
	{{"-Q"}, "quoxel: -Q: requires an argument"},
	{{"--debug=1"}, "quoxel: --debug: doesn't allow an argument"},
	{{"-Q", "x1"}, "quoxel: -Q: 'x1' is not a number"},
	{{"--queue=%s%n"}, "quoxel: --queue: '%s%n' is not a number"},
	{{"--%s%n"}, "quoxel: --%s%n: unrecognized option"},
	{{"--queue=99999999999"}, "quoxel: --queue: '99999999999' is out of range"},
	{{"--queue=10000"}, "quoxel: --queue: Value out of range"},
	{{"--queue=-1"}, "quoxel: --queue: Value out of range"},
	{{"--api-port=0"}, "quoxel: --api-port: Value out of range"},
	{{"--api-port=65536"}, "quoxel: --api-port: Value out of range"},
	{{"--rotate=x"}, "quoxel: --rotate: 'x' is not a number"},
	{{"--device="}, "quoxel: --device: Invalid device parameters"},
	{{"-d", ",,"}, "quoxel: -d: Invalid parameters for set devices"},
	{{"-d", "3-1"}, "quoxel: -d: Invalid value passed to set devices"},
	{{"-d", "4096"}, "quoxel: -d: Invalid value passed to set devices"},
	{{"-d", "0,x"}, "quoxel: -d: Invalid value passed to set devices"},
	{{"--sched-stop=24:00"}, "quoxel: --sched-stop: Invalid time set."},
	{{"--sched-start=7"}, "quoxel: --sched-start: Invalid time set, should be HH:MM"},
	{{"-O", "user"}, "quoxel: -O: Failed to find : delimited pass info"},
	{{"-O", ""}, "quoxel: -O: Failed to find : delimited user info"},
	{{"-O", ":"}, "quoxel: -O: Failed to find : delimited user info"},
	{{"-O", "a:b", "-u", "x"}, "quoxel: -u: Use only user + pass or userpass, but not both"},
	{{"-p", "x", "--userpass=a:b"},
	 "quoxel: --userpass: Use only user + pass or userpass, but not both"},
	{{"--sharelog="}, "quoxel: --sharelog: Invalid value passed to set sharelog"},
	{{"--shares", "-1"}, "quoxel: --shares: '-1' is negative"},
	{{"--config=/nonexistent/quoxel.conf"},
	 "quoxel: --config: JSON decode of file '/nonexistent/quoxel.conf' failed"},
	{{"--queue=2", "stray"}, "Unexpected extra commandline arguments"},
	// The values that "save" writes must load back: UTF-8 text only.
	{{"-u", "\xff"},
	 "quoxel: -u: is not UTF-8 text, which a saved configuration could not hold"},
	{{"--pass=p\xc0\xaf"},
	 "quoxel: --pass: is not UTF-8 text, which a saved configuration could not hold"},
	{{"-o", "http://h\xed\xa0\x80:1"},
	 "quoxel: -o: is not UTF-8 text, which a saved configuration could not hold"},
	{{"-O", "u:p\xe2\x82"},
	 "quoxel: -O: is not UTF-8 text, which a saved configuration could not hold"},
	{{"--socks-proxy=h\xfe:1"},
	 "quoxel: --socks-proxy: is not UTF-8 text, which a saved configuration could not hold"},
	{{"--api-allow=W:\x80"},
	 "quoxel: --api-allow: is not UTF-8 text, which a saved configuration could not hold"},
	{{"--api-description=d\xf8"},
	 "quoxel: --api-description: is not UTF-8 text, which a saved configuration could not hold"},
	{{"--api-groups=A:\xc1\xbf"},
	 "quoxel: --api-groups: is not UTF-8 text, which a saved configuration could not hold"},
};

class CommandLineProblem : public OptionsTest, public ::testing::WithParamInterface<cmdline_problem>
{
};

TEST_P(CommandLineProblem, LogsAndExitsWithOne)
{
	command_line cl(GetParam().args);
	// parse_command_line() ends the process on a problem, so it runs in a death test's child.
	// Settings it changed before that point are lost with the child.
	EXPECT_EXIT(parse_command_line(&cl.argc, cl.argv.data()), ExitedWithCode(1),
		    HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineProblem, ::testing::ValuesIn(cmdline_problems));

TEST_F(OptionsTest, ErrorHookKeepsLongMessages)
{
	// The whole message has 431 characters: 8 for "quoxel: ", 402 for the name and 21 for the
	// rest. That is below the cut at 511 tested next, so it must arrive complete.
	std::string long_name = "--" + std::string(400, 'x');
	EXPECT_EXIT(
		applog_and_exit("%s: %s: %s", "quoxel", long_name.c_str(), "unrecognized option"),
		ExitedWithCode(1), HasSubstr(long_name + ": unrecognized option"));
	// Of 600 characters 511 are kept, and the newline still follows them, so a cut message does
	// not run into the next log line.
	EXPECT_EXIT(applog_and_exit("%s", std::string(600, 'y').c_str()), ExitedWithCode(1),
		    ::testing::AllOf(HasSubstr(std::string(511, 'y') + "\n"),
				     ::testing::Not(HasSubstr(std::string(512, 'y')))));
}

TEST_F(OptionsTest, RangedIntegers)
{
	// The prefix chooses the number base: 0x1f is hexadecimal 31 and 010 is octal 8. The values
	// also come in each accepted form: after "=", as the next argument, and joined to the short
	// option as in -l9999, which is the largest value in range.
	EXPECT_TRUE(parse({"--api-port=0x1f", "-E", "0", "-l9999", "-Q", "3", "-s", "010"}));
	EXPECT_EQ(opt_api_port, 31);
	EXPECT_EQ(opt_expiry, 0);
	EXPECT_EQ(opt_log_interval, 9999);
	EXPECT_EQ(opt_queue, 3);
	EXPECT_EQ(opt_scantime, 8);
	EXPECT_TRUE(parse({"--hotplug=7", "--shares=5"}));
	EXPECT_EQ(hotplug_time, 7);
	EXPECT_EQ(opt_shares, 5);
	EXPECT_TRUE(parse({"--shares=0"}));
	EXPECT_EQ(opt_shares, 0);
}

// A refused value is not kept: the setting before it stays.
TEST_F(OptionsTest, RefusedValueKeepsPreviousSetting)
{
	// 10000 is one above the largest accepted value, and the start value 1 must survive. Each
	// refusal is parsed separately, because parsing stops at the first problem.
	EXPECT_FALSE(parse({"--queue=10000"}));
	EXPECT_EQ(opt_queue, 1);
	EXPECT_FALSE(parse({"--api-port=65536"}));
	EXPECT_EQ(opt_api_port, 4028);
	EXPECT_FALSE(parse({"--rotate=10000"}));
	EXPECT_EQ(opt_rotate_period, 0);
	// The strategy changes although the number was refused: --rotate selects its strategy before
	// it looks at the value. Only the period keeps its old 0.
	EXPECT_EQ(pool_strategy, STRATEGY_ROTATE);
	EXPECT_FALSE(parse({"--shares=-1"}));
	EXPECT_EQ(opt_shares, 0);
	EXPECT_EQ(option_problems,
		  (std::vector<std::string>{"quoxel: --queue: Value out of range",
					    "quoxel: --api-port: Value out of range",
					    "quoxel: --rotate: Value out of range",
					    "quoxel: --shares: '-1' is negative"}));
}

TEST_F(OptionsTest, StrategiesLastWins)
{
	EXPECT_TRUE(parse({"--balance"}));
	EXPECT_EQ(pool_strategy, STRATEGY_BALANCE);
	EXPECT_TRUE(parse({"--round-robin", "--load-balance"}));
	EXPECT_EQ(pool_strategy, STRATEGY_LOAD_BALANCE);
	// The later option takes over the strategy but leaves the rotation period alone, so 15 is
	// still stored.
	EXPECT_TRUE(parse({"--rotate", "15", "--round-robin"}));
	EXPECT_EQ(pool_strategy, STRATEGY_ROUND_ROBIN);
	EXPECT_EQ(opt_rotate_period, 15);
	EXPECT_FALSE(parse({"--rotate=x"}));
	EXPECT_EQ(pool_strategy, STRATEGY_ROTATE);
}

TEST_F(OptionsTest, FlagsAndTexts)
{
	// -DPqT is four short flags in one argument. The list mixes values given after "=" with values
	// given as the next argument, and both must be stored alike.
	EXPECT_TRUE(parse({"-DPqT", "--no-restart", "--no-submit-stale", "--disable-rejecting",
			   "--api-listen", "--socks-proxy", "h:1", "--api-allow=W:127.0.0.1",
			   "--api-description=desc", "--api-groups=A:summary",
			   "--default-config=d.conf", "--retries=3", "--retry-pause", "5",
			   "--pools=x", "-G", "--no-adl"}));
	EXPECT_TRUE(opt_debug);
	EXPECT_TRUE(opt_log_output);
	EXPECT_TRUE(opt_protocol);
	EXPECT_TRUE(opt_quiet);
	EXPECT_FALSE(use_curses);
	EXPECT_FALSE(opt_restart);
	EXPECT_FALSE(opt_submit_stale);
	EXPECT_TRUE(opt_disable_pool);
	EXPECT_TRUE(opt_api_listen);
	EXPECT_STREQ(opt_socks_proxy, "h:1");
	EXPECT_STREQ(opt_api_allow, "W:127.0.0.1");
	EXPECT_STREQ(opt_api_description, "desc");
	EXPECT_STREQ(opt_api_groups, "A:summary");
	EXPECT_STREQ(default_config, "d.conf");
	EXPECT_TRUE(opt_nogpu);
	EXPECT_TRUE(opt_noadl);
	// "--pools=x" is accepted with its value but creates no pool.
	EXPECT_EQ(total_pools, 0);
	EXPECT_TRUE(parse({"--no-pool-disable"}));
	EXPECT_FALSE(opt_disable_pool);
}

TEST_F(OptionsTest, DeviceSelection)
{
	// The range 0-2 includes both ends, so it selects three devices, and device 4 makes the count
	// 4.
	EXPECT_TRUE(parse({"--device=0-2,4"}));
	EXPECT_EQ(opt_devs_enabled, 4);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(devices_enabled[i], i <= 2 || i == 4) << i;
	// The empty piece between the commas is skipped, while a list of nothing but commas is
	// refused. Selections add up over several options: 4 from before plus 2 now is 6, although
	// device 4 was already on and only five different devices are selected. 4095 is the highest
	// number accepted.
	EXPECT_TRUE(parse({"-d", "4,,4095"}));
	EXPECT_EQ(opt_devs_enabled, 6); // overlaps count again
	EXPECT_TRUE(devices_enabled[4095]);
	EXPECT_FALSE(opt_display_devs);
	// A value that starts with "?" asks for the device list. The text after it is not read as
	// device numbers, so the selection and its count stay as they were.
	EXPECT_TRUE(parse({"-d?whatever"}));
	EXPECT_TRUE(opt_display_devs);
	EXPECT_EQ(opt_devs_enabled, 6);
}

TEST_F(OptionsTest, DevicePiecesBeforeARefusalStay)
{
	// Pieces are stored from left to right as they are read. 7 is already on when "a" is refused,
	// and 9 is never reached, which leaves a count of 1.
	EXPECT_FALSE(parse({"-d", "7,a,9"}));
	EXPECT_TRUE(devices_enabled[7]);
	EXPECT_FALSE(devices_enabled[0]);
	EXPECT_FALSE(devices_enabled[9]);
	EXPECT_EQ(opt_devs_enabled, 1);
}

TEST_F(OptionsTest, Schedule)
{
	// The hour may have a single digit: "7:05" gives hour 7 and minute 5.
	EXPECT_TRUE(parse({"--sched-start=7:05", "--sched-stop", "23:59"}));
	EXPECT_TRUE(schedstart.enable);
	EXPECT_EQ(schedstart.tm.tm_hour, 7);
	EXPECT_EQ(schedstart.tm.tm_min, 5);
	EXPECT_TRUE(schedstop.enable);
	EXPECT_EQ(schedstop.tm.tm_hour, 23);
	EXPECT_EQ(schedstop.tm.tm_min, 59);
	// A refused time leaves the schedule as it was.
	EXPECT_FALSE(parse({"--sched-start=24:00"}));
	// Hours end at 23 and minutes at 59, so each of these two is one too high in one field. The
	// checks after them still expect 7:05 from the first parse.
	EXPECT_FALSE(parse({"--sched-start=7:60"}));
	EXPECT_TRUE(schedstart.enable);
	EXPECT_EQ(schedstart.tm.tm_hour, 7);
	EXPECT_EQ(schedstart.tm.tm_min, 5);
}

TEST_F(OptionsTest, PoolsFilledInOrder)
{
	EXPECT_TRUE(parse({"-o", "pool.example:3333", "-o", "https://b.example", "-o",
			   "HTTP://c.example", "-u", "alice", "-p", "secret"}));
	ASSERT_EQ(total_pools, 3);
	EXPECT_STREQ(pools[0]->rpc_url, "http://pool.example:3333");
	EXPECT_STREQ(pools[1]->rpc_url, "https://b.example");
	EXPECT_STREQ(pools[2]->rpc_url, "http://HTTP://c.example");
	// URLs, users and passwords are counted separately. The first -u therefore belongs to pool 0,
	// even though three URLs were given before it, and pools 1 and 2 stay without a user.
	EXPECT_STREQ(pools[0]->rpc_user, "alice");
	EXPECT_STREQ(pools[0]->rpc_pass, "secret");
	EXPECT_EQ(pools[1]->rpc_user, nullptr);
	EXPECT_EQ(pools[2]->rpc_pass, nullptr);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(pools[i]->pool_no, i);
		EXPECT_FALSE(pools[i]->has_stratum);
	}
}

TEST_F(OptionsTest, UserBeforeUrlAddsThePool)
{
	// Each -u takes the next pool by its own count and adds it if it does not exist, so two users
	// make two pools. The single -o then fills pool 0 and adds none, leaving pool 1 without a URL.
	EXPECT_TRUE(parse({"-u", "a", "-u", "b", "-o", "x.example"}));
	ASSERT_EQ(total_pools, 2);
	EXPECT_STREQ(pools[1]->rpc_user, "b");
	EXPECT_STREQ(pools[0]->rpc_url, "http://x.example");
	EXPECT_EQ(pools[1]->rpc_url, nullptr);
}

TEST_F(OptionsTest, LongUrlIsCut)
{
	std::string host(300, 'h');
	EXPECT_TRUE(parse({"--url", host}));
	EXPECT_EQ(std::string(pools[0]->rpc_url), "http://" + host.substr(0, 248));
}

TEST_F(OptionsTest, StratumUrlInAnyCase)
{
	EXPECT_TRUE(
		parse({"-o", "stratum+tcp://s.example:3333", "-o", "STRATUM+TCP://t.example:1"}));
	ASSERT_EQ(total_pools, 2);
	EXPECT_TRUE(pools[0]->has_stratum);
	EXPECT_STREQ(pools[0]->rpc_url, "stratum+tcp://s.example:3333");
	EXPECT_TRUE(pools[1]->has_stratum);
}

// The user name ends at the first ":", the password keeps every later one.
TEST_F(OptionsTest, UserpassSplitsAtFirstColon)
{
	EXPECT_TRUE(parse({"-O", "worker:pa:ss", "--userpass=w2:x"}));
	ASSERT_EQ(total_pools, 2);
	// The combined text stays whole next to the two parts, so splitting must not cut it at the
	// colon.
	EXPECT_STREQ(pools[0]->rpc_userpass, "worker:pa:ss");
	EXPECT_STREQ(pools[0]->rpc_user, "worker");
	EXPECT_STREQ(pools[0]->rpc_pass, "pa:ss");
	EXPECT_STREQ(pools[1]->rpc_user, "w2");
	EXPECT_STREQ(pools[1]->rpc_pass, "x");
}

TEST_F(OptionsTest, RefusedUserpassUsesItsPool)
{
	// The pool is added and the counter raised before the text is examined, so a text without ":"
	// still uses up pool 0.
	EXPECT_FALSE(parse({"-O", "nopass"}));
	EXPECT_EQ(total_pools, 1);
	EXPECT_EQ(total_userpasses, 1);
	// The counter raised by the refused -O is enough to make a later -u count as mixing the two
	// styles.
	EXPECT_FALSE(parse({"-u", "x"}));
	EXPECT_EQ(total_users, 0); // the mixing refusal leaves the counter alone
}

// A pool named again with the same URL (as stored), proxy, user and
// password is the pool named first; one that differs in any of them is
// another pool. The values after a repeat fill the pools that follow.
TEST_F(OptionsTest, PoolNamedTwiceIsOnePool)
{
	struct {
		std::vector<std::string> args;
		std::vector<std::string> pools; // "url user pass" of each pool
		int notices;
	} cases[] = {
		{{"-o", "http://a:1", "-u", "x", "-p", "y", "-o", "http://a:1", "-u", "x", "-p",
		  "y"},
		 {"http://a:1 x y"},
		 1},
		{{"-o", "a:1", "-u", "x", "-p", "y", "-o", "http://a:1", "-u", "x", "-p", "y"},
		 {"http://a:1 x y"},
		 1},
		{{"-O", "x:y", "-o", "stratum+tcp://s:3", "-O", "x:y", "-o", "stratum+tcp://s:3"},
		 {"stratum+tcp://s:3 x y"},
		 1},
		{{"-o", "http://a:1", "-u", "x",          "-p", "y",          "-o", "http://a:1",
		  "-u", "x",          "-p", "y",          "-o", "http://b:2", "-u", "z",
		  "-p", "w",          "-o", "http://a:1", "-u", "x",          "-p", "y"},
		 {"http://a:1 x y", "http://b:2 z w"},
		 2},
		{{"-o", "http://a:1", "-u", "x", "-p", "y", "-o", "http://a:1", "-u", "X", "-p",
		  "y"},
		 {"http://a:1 x y", "http://a:1 X y"},
		 0},
		{{"-o", "http://a:1", "-u", "x", "-p", "y", "-o", "http://a:1", "-u", "x", "-p",
		  "z"},
		 {"http://a:1 x y", "http://a:1 x z"},
		 0},
		{{"-o", "http://a:1", "-u", "x", "-p", "y", "-o", "http://a:2", "-u", "x", "-p",
		  "y"},
		 {"http://a:1 x y", "http://a:2 x y"},
		 0},
		{{"-o", "socks5:h:1080|http://a:1", "-u", "x", "-p", "y", "-o", "http://a:1", "-u",
		  "x", "-p", "y"},
		 {"http://a:1 x y", "http://a:1 x y"},
		 0},
		// Not named in full: start-up refuses such pools by their number.
		{{"-o", "http://a:1", "-o", "http://a:1"}, {"http://a:1  ", "http://a:1  "}, 0},
	};
	for (const auto &c : cases) {
		reset_settings();
		register_option_tables();
		testing::internal::CaptureStderr();
		EXPECT_TRUE(parse(c.args));
		std::string log = testing::internal::GetCapturedStderr();
		std::vector<std::string> got;
		for (int i = 0; i < total_pools; i++) {
			const pool *p = pools[i];
			got.push_back(std::string(p->rpc_url ? p->rpc_url : "") + " " +
				      (p->rpc_user ? p->rpc_user : "") + " " +
				      (p->rpc_pass ? p->rpc_pass : ""));
			EXPECT_EQ(p->pool_no, i);
			EXPECT_EQ(p->priority, i);
		}
		EXPECT_EQ(got, c.pools) << c.args.size() << " arguments";
		size_t notices = 0;
		for (size_t at = 0; (at = log.find("already configured, not added again", at)) !=
				    std::string::npos;
		     at++)
			notices++;
		EXPECT_EQ(notices, (size_t)c.notices) << log;
		std::string first_url = c.pools[0].substr(0, c.pools[0].find(' '));
		if (c.notices) {
			EXPECT_THAT(log, HasSubstr("Pool " + first_url +
						   " already configured, not added again"));
		}
	}
}

// Despite its name this answers no count: it gives the descriptor's flags, or -1 when fd is not
// open. The tests below only use it to tell open from closed.
int open_fd_count(int fd)
{
	return fcntl(fd, F_GETFD);
}

TEST_F(OptionsTest, SharelogTargets)
{
	EXPECT_TRUE(parse({"--sharelog", "-"}));
	EXPECT_EQ(sharelog_file, stdout);

	int pipefd[2];
	ASSERT_EQ(pipe(pipefd), 0);
	// A value that is a number names a descriptor that is already open, here the write end of the
	// pipe. Anything written to the share log can then be read back from the other end.
	EXPECT_TRUE(parse({"--sharelog", std::to_string(pipefd[1])}));
	ASSERT_NE(sharelog_file, nullptr);
	fputs("line\n", sharelog_file);
	// The stream buffers its output. Without the flush the pipe would stay empty and the read
	// below would block.
	fflush(sharelog_file);
	char buf[8] = {};
	EXPECT_EQ(read(pipefd[0], buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "line\n");

	// Replacing a share log closes the one opened before.
	std::string path = temp_path("sharelog.csv");
	// Removes what an aborted earlier run may have left behind.
	unlink(path.c_str());
	EXPECT_TRUE(parse({"--sharelog", path}));
	// The pipe's write end was closed together with the share log that used it. That is why only
	// the read end is closed at the end of this test.
	EXPECT_EQ(open_fd_count(pipefd[1]), -1);
	int path_fd = fileno(sharelog_file);
	EXPECT_TRUE(parse({"--sharelog", path}));
	// The numbers differ because the new file is opened while the old one is still open. Closing
	// first would free the old number, and the system hands out the lowest free one.
	EXPECT_NE(fileno(sharelog_file), path_fd);
	EXPECT_EQ(open_fd_count(path_fd), -1);
	close(pipefd[0]);
	unlink(path.c_str());
}

// A share log handed in as a standard descriptor stays open when replaced.
TEST_F(OptionsTest, ReplacingAShareLogKeepsStandardDescriptors)
{
	std::string path = temp_path("sharelog_std.csv");
	// A second descriptor for standard output, kept so that it can be restored if the replacement
	// closes it.
	int saved = dup(STDOUT_FILENO);
	ASSERT_GE(saved, 0);
	EXPECT_TRUE(parse({"--sharelog", "1", "--sharelog", path}));
	// Taken before anything is repaired, so that the check further down reports what the option
	// did and its message has an output to go to.
	bool still_open = fcntl(STDOUT_FILENO, F_GETFD) != -1;
	if (!still_open)
		dup2(saved, STDOUT_FILENO); // put it back for the rest of the run
	close(saved);
	EXPECT_TRUE(still_open) << "replacing the share log closed standard output";
	EXPECT_NE(fileno(sharelog_file), STDOUT_FILENO);
	unlink(path.c_str());
}

TEST_F(OptionsTest, SharelogOpenFailuresOnlyLog)
{
	testing::internal::CaptureStderr();
	// Neither failure is a command-line problem: parse() answers true, the reason goes to the log
	// and no share log is set. The start-up can go on without one.
	EXPECT_TRUE(parse({"--sharelog=987654", "--sharelog=/nonexistent/dir/log"}));
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_THAT(log, HasSubstr("Failed to open fd 987654 for share log"));
	EXPECT_THAT(log, HasSubstr("Failed to open /nonexistent/dir/log for share log"));
	EXPECT_EQ(sharelog_file, nullptr);
}

// Runs an option that prints and exits in a child with standard output in
// a file, and answers what it printed.
std::string printed_by(const std::vector<std::string> &args, const std::string &out_path)
{
	command_line cl(args);
	// The block runs only in the child, so redirecting standard output there leaves the test
	// program's own output alone. The flush before dup2 keeps text buffered earlier out of the
	// file. Exit status 0 is part of the check, and the empty pattern accepts whatever is on
	// standard error.
	EXPECT_EXIT(
		{
			int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			fflush(stdout);
			dup2(fd, 1);
			snprintf(packagename, sizeof(packagename), "%s", "quoxel 3.3.1");
			register_option_tables();
			parse_command_line(&cl.argc, cl.argv.data());
		},
		ExitedWithCode(0), "");
	// EXPECT_EXIT waits for the child to end, so the file is complete by now.
	std::string text = read_file(out_path);
	unlink(out_path.c_str());
	return text;
}

// The re-executed child sees the settings' start values, as the program does.
TEST(OptionsStart, HelpPrintsTheUsageText)
{
	// In this style the child starts the program again and runs this test up to the death
	// statement. The test does not use the OptionsTest fixture, whose reset would put its own
	// values in place of the start values.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::string want = read_file(QX_SOURCE_DIR "/tests/engine/options_help.txt");
	// Without this check a missing text file would compare as empty and hide the real cause.
	ASSERT_FALSE(want.empty());
	EXPECT_EQ(printed_by({"--help"}, temp_path("help.out")), want);
	EXPECT_EQ(printed_by({"-h"}, temp_path("help_short.out")), want);
}

TEST(OptionsStart, VersionPrintsPackageName)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EQ(printed_by({"--version"}, temp_path("version.out")), "quoxel 3.3.1\n");
	EXPECT_EQ(printed_by({"-V"}, temp_path("version_short.out")), "quoxel 3.3.1\n");
}

TEST_F(OptionsTest, TablesHaveTheirRows)
{
	int config_rows = 0, cmdline_rows = 0;
	// The tables carry no length; a row of type OPT_END closes them and is not counted here.
	while (opt_config_table[config_rows].type != OPT_END)
		config_rows++;
	while (opt_cmdline_table[cmdline_rows].type != OPT_END)
		cmdline_rows++;
	EXPECT_EQ(config_rows, 48);
	EXPECT_EQ(cmdline_rows, 4);
	// The registered table has 54 entries: 48 and 4 options plus one heading in front of each
	// group.
	EXPECT_EQ(opt_count, 48u + 4u + 2u);
	EXPECT_STREQ(opt_table[0].desc, "Options for both config file and command line");
	// The first heading is entry 0 and the 48 shared options are entries 1 to 48, so the second
	// heading is entry 49.
	EXPECT_STREQ(opt_table[49].desc, "Options for command line only");
}

} // namespace
