// Configuration files: keys applied through the option rows, the kinds of
// JSON values each row takes, pools, "include" and its limit, decode
// failures, and the written file's bytes and round trip.
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/engine/options_fixture.h"

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test a scratch directory, named by process id so that test programs running side by
// side do not share one. The helpers file() and written() record the paths they create, load()
// runs one configuration file through load_config, and TearDown clears up. The settings themselves
// are globals, so the tests read results straight from them and must reset by hand whatever they
// load twice.
class ConfigTest : public OptionsTest
{
protected:
	void SetUp() override
	{
		OptionsTest::SetUp();
		dir = testing::TempDir() + "quoxel_config_" + std::to_string(getpid()) + "/";
		mkdir(dir.c_str(), 0700);
	}
	void TearDown() override
	{
		// rmdir removes only an empty directory, so the files go first. A path recorded twice, as
		// after two written() calls, merely fails its second unlink.
		for (const auto &path : files)
			unlink(path.c_str());
		rmdir(dir.c_str());
		OptionsTest::TearDown();
	}

	std::string file(const std::string &name, const std::string &text)
	{
		std::string path = dir + name;
		// The temporary stream is destroyed at the end of this statement, which flushes and closes
		// the file before its path is handed out.
		std::ofstream(path, std::ios::binary) << text;
		files.push_back(path);
		return path;
	}

	// Loads a file and answers the problem text ("" for none) and the log.
	std::string load(const std::string &path, std::string *log = nullptr)
	{
		// Problems reach the caller in two ways: a file that cannot be used gives a returned text,
		// while a refused option is only logged to stderr and loading goes on. Both are collected
		// here.
		testing::internal::CaptureStderr();
		char *problem = load_config(path.c_str(), nullptr);
		std::string logged = testing::internal::GetCapturedStderr();
		if (log)
			*log = logged;
		// The text is copied before the free below, since the caller owns what load_config
		// returns.
		std::string out = problem ? problem : "";
		free(problem);
		return out;
	}

	std::string written()
	{
		std::string path = dir + "written.conf";
		files.push_back(path);
		// Mode "w" empties the file, so repeated calls in one test can share the name. The fclose
		// must come before the read, or buffered output would be missing.
		FILE *f = fopen(path.c_str(), "w");
		write_config(f);
		fclose(f);
		std::ifstream in(path, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	std::string dir;
	std::vector<std::string> files;
};

TEST_F(ConfigTest, NumbersAsTextsFlagsAsTrue)
{
	std::string log;
	// Numeric settings are given as JSON texts and flags as true, the forms the option rows
	// accept. The unknown key, even with a number as its value, leaves the log empty.
	EXPECT_EQ(load(file("a.conf", R"({"queue": "2", "debug": true, "api-listen": true,
                                   "no-submit-stale": true, "sched-stop": "6:30",
                                   "device": "0-2,4", "unknown-key": 5})"),
		       &log),
		  "");
	EXPECT_EQ(log, "");
	EXPECT_EQ(opt_queue, 2);
	EXPECT_TRUE(opt_debug);
	EXPECT_TRUE(opt_log_output);
	EXPECT_TRUE(opt_api_listen);
	EXPECT_FALSE(opt_submit_stale);
	EXPECT_TRUE(schedstop.enable);
	// "0-2,4" stands for devices 0, 1, 2 and 4, hence four.
	EXPECT_EQ(opt_devs_enabled, 4);
	EXPECT_TRUE(config_loaded);
	// The value is 1 when the file applied in full, -1 when some option was refused, and 0 when
	// nothing could be loaded.
	EXPECT_EQ(fileconf_load, 1);
}

TEST_F(ConfigTest, OtherKindsAreInvalidValues)
{
	std::string log;
	// Three wrong kinds come first: a bare number for a numeric option, false for a flag, and the
	// text "true" for a flag. "api-port" has the right kind but a refused value, and "log" is
	// valid.
	EXPECT_EQ(load(file("a.conf", R"({"queue": 2, "debug": false, "quiet": "true",
                                   "api-port": "0", "log": "7", "expiry": ["30", 5, "x"]})"),
		       &log),
		  "");
	EXPECT_THAT(log, HasSubstr("Invalid config option --queue: Invalid value\n"));
	EXPECT_THAT(log, HasSubstr("Invalid config option --debug: Invalid value\n"));
	EXPECT_THAT(log, HasSubstr("Invalid config option --quiet: Invalid value\n"));
	EXPECT_THAT(log, HasSubstr("Invalid config option --api-port: Value out of range\n"));
	// Array texts go to the callback in order; other elements are skipped.
	EXPECT_THAT(log, HasSubstr("Invalid config option --expiry: 'x' is not a number\n"));
	EXPECT_EQ(opt_queue, 1);
	EXPECT_FALSE(opt_debug);
	EXPECT_FALSE(opt_quiet);
	EXPECT_EQ(opt_api_port, 4028);  // a refused value is not kept
	EXPECT_EQ(opt_log_interval, 7); // the rest of the file still applies
	// Of the three array elements "30" is applied, 5 is skipped as it is not a text, and "x" is
	// refused without disturbing the 30.
	EXPECT_EQ(opt_expiry, 30);
	EXPECT_EQ(fileconf_load, -1);
}

TEST_F(ConfigTest, OutOfRangeKeepsPrevious)
{
	// Starting from 5 rather than the default 1 shows that a refused value leaves the setting
	// alone instead of resetting it.
	opt_queue = 5;
	std::string log;
	load(file("a.conf", R"({"queue": "10000"})"), &log);
	EXPECT_THAT(log, HasSubstr("Invalid config option --queue: Value out of range"));
	EXPECT_EQ(opt_queue, 5);
}

TEST_F(ConfigTest, PoolObjects)
{
	// The text between the two objects takes up no pool slot, so the second object becomes
	// pools[1].
	EXPECT_EQ(load(file("a.conf", R"({"pools": [
      {"url": "http://a.example:8332", "user": "ua", "pass": "pa"},
      "stray text is ignored by set_null",
      {"url": "stratum+tcp://b.example:3333", "user": "ub", "pass": "pb"}]})")),
		  "");
	// This is an ASSERT because the lines below index the table and would read past its pools if
	// fewer had been added.
	ASSERT_EQ(total_pools, 2);
	EXPECT_STREQ(pools[0]->rpc_url, "http://a.example:8332");
	EXPECT_STREQ(pools[0]->rpc_user, "ua");
	EXPECT_STREQ(pools[0]->rpc_pass, "pa");
	EXPECT_TRUE(pools[1]->has_stratum);
	EXPECT_STREQ(pools[1]->rpc_user, "ub");
}

TEST_F(ConfigTest, NestedProblemEndsThePools)
{
	// The user:pass form on the command line creates pool 0 and fixes the credential form, so the
	// "user" key in the file is bound to clash with it.
	ASSERT_TRUE(parse({"-O", "a:b"}));
	std::string log;
	load(file("a.conf", R"({"pools": [{"url": "http://x", "user": "u"}, {"url": "http://y"}],
                         "queue": "4"})"),
	     &log);
	// First and last match being the same position means the message is logged at most once; the
	// next check shows that it is there.
	EXPECT_EQ(log.find("Invalid config option"), log.rfind("Invalid config option"));
	EXPECT_THAT(log,
		    HasSubstr("Invalid config option --pools: Parsing JSON option --user: Use only "
			      "user + pass or userpass, but not both\n"));
	ASSERT_EQ(total_pools, 2); // the second pool object is not read
	EXPECT_STREQ(pools[1]->rpc_url, "http://x");
	EXPECT_EQ(pools[1]->rpc_user, nullptr);
	// The failure ends only the "pools" array. Keys outside it still apply, so the load counts as
	// partial.
	EXPECT_EQ(opt_queue, 4);
	EXPECT_EQ(fileconf_load, -1);
}

// Each pool object is one pool: an object without a URL is refused, so
// its credentials cannot slide onto the next object's server.
TEST_F(ConfigTest, PoolObjectWithoutUrlIsRefused)
{
	std::string log;
	load(file("a.conf", R"({"pools": [{"url": "http://a", "user": "ua", "pass": "pa"},
                                     {"user": "ub", "pass": "pb"},
                                     {"url": "http://c", "user": "uc", "pass": "pc"}],
                         "queue": "4"})"),
	     &log);
	// The number in the message is the index in the array, counted from 0, so "Pool 1" is the
	// second object. The third is not read either, which leaves one pool.
	EXPECT_THAT(log, HasSubstr("Invalid config option --pools: Pool 1 in configuration file "
				   "has no url\n"));
	ASSERT_EQ(total_pools, 1);
	EXPECT_STREQ(pools[0]->rpc_url, "http://a");
	EXPECT_STREQ(pools[0]->rpc_user, "ua");
	EXPECT_STREQ(pools[0]->rpc_pass, "pa");
	EXPECT_EQ(opt_queue, 4); // partially loaded
	EXPECT_EQ(fileconf_load, -1);

	// The three objects lack a usable URL in different ways: no such key, a number instead of a
	// text, and nothing at all. The pool count stays at 1 from the first file, so a refused object
	// must not leave a pool behind.
	for (const char *object : {R"({"user": "u"})", R"({"url": 7, "pass": "p"})", "{}"}) {
		fileconf_load = 0;
		std::string text = std::string(R"({"pools": [)") + object + "]}";
		load(file("b.conf", text), &log);
		EXPECT_THAT(log, HasSubstr("Pool 0 in configuration file has no url")) << object;
		EXPECT_EQ(total_pools, 1) << object;
	}
}

// Pools from files and from the command line keep to their own values,
// in whichever order they come.
TEST_F(ConfigTest, FilePoolsAndCommandLinePoolsStayApart)
{
	std::string conf = file("a.conf", R"({"pools": [{"url": "http://a", "user": "ua",
                                                  "pass": "pa"}, {"url": "http://n"}]})");
	ASSERT_TRUE(parse({"-o", "http://x", "-c", conf, "-u", "ux", "-p", "px", "-o", "http://y",
			   "-u", "uy", "-p", "py"}));
	ASSERT_EQ(total_pools, 4);
	const char *want[][3] = {{"http://x", "ux", "px"},
				 {"http://a", "ua", "pa"},
				 {"http://n", nullptr, nullptr},
				 {"http://y", "uy", "py"}};
	for (int i = 0; i < 4; i++) {
		EXPECT_STREQ(pools[i]->rpc_url, want[i][0]) << i;
		EXPECT_STREQ(pools[i]->rpc_user, want[i][1]) << i;
		EXPECT_STREQ(pools[i]->rpc_pass, want[i][2]) << i;
	}
}

// The two credential forms are not mixed across a file and the command line.
TEST_F(ConfigTest, FilePoolFormsCountAsTaken)
{
	std::string conf = file("a.conf", R"({"pools": [{"url": "http://a", "userpass": "u:p"}]})");
	// The file's "userpass" counts as the form in use, so the later -u is refused and parse fails.
	EXPECT_FALSE(parse({"-c", conf, "-o", "http://b", "-u", "x"}));
	EXPECT_THAT(option_problems.back(),
		    HasSubstr("-u: Use only user + pass or userpass, but not both"));
	// "u:p" was split at the colon into user and password when the file was read.
	EXPECT_STREQ(pools[0]->rpc_user, "u");
	EXPECT_STREQ(pools[0]->rpc_pass, "p");
}

TEST_F(ConfigTest, IncludeAppliesAfterTheIncludingObject)
{
	// Both files set "queue", and "include" stands first in the outer object, so the result shows
	// the order: 2 is applied, then 4 from the included file. "log" is set only by the outer file
	// and keeps its 3.
	std::string b = file("b.conf", R"({"queue": "4", "pools": [{"url": "http://b"}]})");
	std::string a =
		file("a.conf",
		     R"({"include": ")" + b +
			     R"(", "queue": "2", "log": "3", "pools": [{"url": "http://a"}]})");
	EXPECT_EQ(load(a), "");
	EXPECT_EQ(opt_queue, 4);
	EXPECT_EQ(opt_log_interval, 3);
	ASSERT_EQ(total_pools, 2);
	EXPECT_STREQ(pools[0]->rpc_url, "http://a");
	EXPECT_STREQ(pools[1]->rpc_url, "http://b");
	// cnfbuf keeps the name of the outer file, while include_count counts both loads.
	EXPECT_STREQ(cnfbuf, a.c_str());
	EXPECT_EQ(include_count, 2);
}

TEST_F(ConfigTest, SelfIncludeStopsAtTenLoads)
{
	// The path is built by hand because the file's text has to contain its own name before file()
	// creates it.
	std::string path = dir + "loop.conf";
	file("loop.conf", R"({"pools": [{"url": "http://p"}], "include": ")" + path + R"("})");
	EXPECT_EQ(load(path), "Too many levels of JSON includes (limit 10) or a loop");
	// Each of the ten permitted loads adds its pool before following the include. The eleventh is
	// counted and then refused, so the counter ends at 11 with 10 pools.
	EXPECT_EQ(total_pools, 10);
	EXPECT_EQ(include_count, 11);
}

// A pool named in full is added once, however often a looping file names it.
TEST_F(ConfigTest, SelfIncludeAddsItsWholePoolOnce)
{
	std::string path = dir + "loop.conf";
	file("loop.conf",
	     R"({"pools": [{"url": "http://p", "user": "u", "pass": "p"}], "include": ")" + path +
		     R"("})");
	EXPECT_EQ(load(path), "Too many levels of JSON includes (limit 10) or a loop");
	EXPECT_EQ(total_pools, 1);
	EXPECT_EQ(include_count, 11);
}

// A file saved from a run, loaded beside the command line of that run (a
// restart loads the saved default file), names each pool again; each stays
// the pool that the command line named, in its place, and only a pool the
// file adds is new.
TEST_F(ConfigTest, SavedFileBesideItsCommandLineAddsNoPool)
{
	std::vector<std::string> line = {"-o", "http://a.example:8332",
					 "-u", "ua",
					 "-p", "pa",
					 "-o", "stratum+tcp://b.example:3333",
					 "-u", "ub",
					 "-p", "pb",
					 "-o", "socks5:p.example:1080|http://c.example:8332",
					 "-u", "uc",
					 "-p", "pc"};
	ASSERT_TRUE(parse(line));
	std::string saved = file("saved.conf", written());
	std::string grown = file("grown.conf", R"({"pools": [
      {"url": "http://a.example:8332", "user": "ua", "pass": "pa"},
      {"url": "http://x.example:1", "user": "ux", "pass": "px"},
      {"url": "socks5:p.example:1080|http://c.example:8332", "user": "uc", "pass": "pc"}]})");

	const char *want[][3] = {{"http://a.example:8332", "ua", "pa"},
				 {"stratum+tcp://b.example:3333", "ub", "pb"},
				 {"http://c.example:8332", "uc", "pc"},
				 {"http://x.example:1", "ux", "px"}};
	for (const std::string &conf : {saved, grown}) {
		reset_settings();
		register_option_tables();
		ASSERT_TRUE(parse(line));
		std::string log;
		EXPECT_EQ(load(conf, &log), "");
		int count = conf == saved ? 3 : 4;
		ASSERT_EQ(total_pools, count) << conf;
		for (int i = 0; i < count; i++) {
			EXPECT_STREQ(pools[i]->rpc_url, want[i][0]) << conf << " " << i;
			EXPECT_STREQ(pools[i]->rpc_user, want[i][1]) << conf << " " << i;
			EXPECT_STREQ(pools[i]->rpc_pass, want[i][2]) << conf << " " << i;
			EXPECT_EQ(pools[i]->priority, i);
		}
		EXPECT_STREQ(pools[2]->rpc_proxy, "p.example:1080");
		EXPECT_THAT(log, HasSubstr("Pool http://a.example:8332 already configured, not "
					   "added again"));
		EXPECT_THAT(log, Not(HasSubstr("--pools"))); // a repeat is no problem of the file
	}
}

TEST_F(ConfigTest, LimitCountsEveryLoadOfTheRun)
{
	// These loads are not nested. The counter is not reset between calls, so the eleventh separate
	// load is refused just like an eleventh level.
	std::string path = file("a.conf", R"({"queue": "3"})");
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(load(path), "");
	EXPECT_EQ(load(path), "Too many levels of JSON includes (limit 10) or a loop");
}

// The decode problem carries the JSON library's own text.
std::string decode_text(const std::string &path)
{
	// Clearing the text first covers a file that parses without error, such as a valid array, for
	// which there is no library message. json_decref accepts the null of a failed load.
	json_error_t err;
	err.text[0] = '\0';
	json_t *doc = json_load_file(path.c_str(), 0, &err);
	json_decref(doc);
	return "JSON decode of file '" + path + "' failed\n " + err.text;
}

TEST_F(ConfigTest, DecodeFailures)
{
	// Three different failures: broken JSON, valid JSON whose top level is not an object, and a
	// file that does not exist.
	std::string bad = file("bad.conf", "{\"queue\": \"2\",");
	std::string array = file("array.conf", "[\"queue\"]");
	std::string missing = dir + "missing.conf";
	for (const std::string &path : {bad, array, missing}) {
		std::string want = decode_text(path);
		EXPECT_EQ(load(path), want);
	}
	// The expected texts come from a helper, so this line makes sure that the helper really yields
	// the library's message.
	EXPECT_THAT(decode_text(bad), HasSubstr("expected near end of file"));
	EXPECT_FALSE(config_loaded);
	EXPECT_EQ(fileconf_load, 0);
	// Only the first file tried is remembered, even though it failed; the two later attempts do
	// not replace the name.
	EXPECT_STREQ(cnfbuf, bad.c_str());
}

// A FIFO would block the open until a writer came, and a device may never
// end: only regular files are read, and refusing one never waits.
TEST_F(ConfigTest, OnlyRegularFilesAreRead)
{
	std::string fifo = dir + "fifo.conf";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	files.push_back(fifo);
	std::string subdir = dir + "dir.conf";
	ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);

	alarm(20); // a blocking open ends the test program instead of hanging it
	// No process has the FIFO open for writing, the directory opens but is no file, and /dev/zero
	// would deliver bytes without end.
	for (const std::string &path : {fifo, subdir, std::string("/dev/zero")}) {
		EXPECT_EQ(load(path),
			  "JSON decode of file '" + path + "' failed\n not a regular file")
			<< path;
	}
	EXPECT_FALSE(config_loaded);
	EXPECT_EQ(fileconf_load, 0);

	// The default file: start-up finds the name and reports it unusable.
	free(cnfbuf);
	// The name from the earlier loads has to be cleared, since a name already recorded is kept and
	// would hide what the default load records.
	cnfbuf = nullptr;
	include_count = 0;
	// default_config borrows the string's buffer and owns nothing, so it is set back to null
	// before the string goes out of scope.
	default_config = fifo.data();
	load_default_config();
	alarm(0);
	EXPECT_STREQ(cnfbuf, fifo.c_str());
	EXPECT_FALSE(config_loaded);
	EXPECT_EQ(fileconf_load, 0);
	default_config = nullptr;
	// TearDown uses unlink, which does not remove directories; left in place, this one would keep
	// the scratch directory from being removed.
	rmdir(subdir.c_str());
}

TEST_F(ConfigTest, CommandLineOrderDecides)
{
	std::string path = file("a.conf", R"({"queue": "7"})");
	// The file is read at the point where -c stands among the arguments, so the last setting wins:
	// 5 then 7 here, 7 then 5 in the second call.
	EXPECT_TRUE(parse({"--queue=5", "-c", path}));
	EXPECT_EQ(opt_queue, 7);
	EXPECT_TRUE(parse({"-c", path, "--queue=5"}));
	EXPECT_EQ(opt_queue, 5);
}

TEST_F(ConfigTest, DefaultFile)
{
	default_config = nullptr;
	char name[64];
	// With no default file known, whether null or an empty name, saving falls back to a plain name
	// in the current directory.
	default_save_file(name, sizeof(name));
	EXPECT_STREQ(name, "quoxel.conf");
	default_config = const_cast<char *>("");
	default_save_file(name, sizeof(name));
	EXPECT_STREQ(name, "quoxel.conf");

	std::string missing = dir + "missing.conf";
	// A default file that does not exist is no problem: no name is recorded and nothing counts as
	// loaded. A path that exists but cannot be read does have its name recorded.
	default_config = missing.data();
	load_default_config();
	EXPECT_EQ(cnfbuf, nullptr);
	EXPECT_FALSE(config_loaded);

	std::string path = file("default.conf", R"({"queue": "9"})");
	default_config = path.data();
	load_default_config();
	EXPECT_STREQ(cnfbuf, path.c_str());
	EXPECT_TRUE(config_loaded);
	EXPECT_EQ(opt_queue, 9);
	default_config = nullptr;
}

// A default file whose include cannot be read, or that includes itself,
// is applied as far as it goes and the problem is logged, not dropped.
TEST_F(ConfigTest, DefaultFileProblemsAreLogged)
{
	struct {
		const char *file_name;
		std::string include;
		const char *logged;
	} cases[] = {
		{"default.conf", dir + "gone.conf", "JSON decode of file '"},
		{"self.conf", dir + "self.conf",
		 "Too many levels of JSON includes (limit 10) or a loop"},
	};
	// Both cases run inside one test, so the state that SetUp would otherwise provide is reset by
	// hand, including the load counter that the looping case uses up.
	for (const auto &c : cases) {
		include_count = 0;
		fileconf_load = 0;
		config_loaded = false;
		free(cnfbuf);
		cnfbuf = nullptr;
		opt_queue = 1;
		std::string path =
			file(c.file_name, R"({"queue": "4", "include": ")" + c.include + "\"}");
		default_config = path.data();
		testing::internal::CaptureStderr();
		load_default_config();
		std::string log = testing::internal::GetCapturedStderr();
		EXPECT_NE(log.find(c.logged), std::string::npos) << c.file_name << "\n" << log;
		// The include is followed after the file's own keys, so "queue" is already 4 when the
		// include fails.
		EXPECT_EQ(opt_queue, 4) << c.file_name;
		EXPECT_EQ(fileconf_load, -1) << c.file_name << ": partially loaded";
		EXPECT_STREQ(cnfbuf, path.c_str()) << c.file_name;
	}
	default_config = nullptr;
}

struct escape_case {
	const char *text;
	const char *escaped;
};

const escape_case escape_cases[] = {
	{"plain", "plain"},
	{"a\"b", "a\\\"b"},
	{"back\\slash", "back\\\\slash"},
	{"tab\tnl\ncr\r", "tab\\tnl\\ncr\\r"},
	{"\x01\x1f\b\f", "\\u0001\\u001f\\b\\f"},
	{"utf8 \xc3\xa9", "utf8 \xc3\xa9"},
};

TEST_F(ConfigTest, JsonEscape)
{
	for (const auto &c : escape_cases)
		EXPECT_STREQ(json_escape(c.text), c.escaped) << c.text;
	// Texts made here are released by the next write.
	written();
}

// Sets the values that the exact-bytes tests expect in the written file. The path ends in a slash
// on purpose, because it is written without one.
void default_run_settings()
{
	opt_scantime = 60;
	opt_kernel_path = const_cast<char *>("/usr/local/bin/");
}

TEST_F(ConfigTest, DefaultRunFile)
{
	default_run_settings();
	// Numbers are written as texts since the loader refuses bare JSON numbers. The comma leads
	// each entry instead of following it, so the last one needs no special case.
	EXPECT_EQ(written(), "{\n\"pools\" : [\n]\n"
			     ",\n\"api-port\" : \"4028\""
			     ",\n\"expiry\" : \"120\""
			     ",\n\"log\" : \"5\""
			     ",\n\"no-pool-disable\" : true"
			     ",\n\"queue\" : \"1\""
			     ",\n\"scan-time\" : \"60\""
			     ",\n\"text-only\" : true"
			     ",\n\"shares\" : \"0\""
			     ",\n\"kernel-path\" : \"/usr/local/bin\""
			     "\n}\n");
}

// Start-up adds the pseudo pool again in benchmark mode: written, each save
// and load would add one more. Wherever it stands, it is left out.
TEST_F(ConfigTest, BenchmarkPoolIsNeverWritten)
{
	default_run_settings();
	ASSERT_TRUE(parse({"-o", "http://a.example:1", "-u", "u0", "-p", "p0", "-o",
			   "http://b.example:2", "-u", "u1", "-p", "p1"}));
	// add_pool appends, so the pseudo pool starts as pools[2], behind the two real ones.
	benchmark_pool = add_pool();
	benchmark_pool->rpc_url = const_cast<char *>("Benchmark");
	benchmark_pool->rpc_user = const_cast<char *>("Benchmark");
	benchmark_pool->rpc_pass = const_cast<char *>("Benchmark");
	const std::string two_pools = "{\n\"pools\" : ["
				      "\n\t{\n\t\t\"url\" : \"http://a.example:1\","
				      "\n\t\t\"user\" : \"u0\","
				      "\n\t\t\"pass\" : \"p0\"\n\t}"
				      ",\n\t{\n\t\t\"url\" : \"http://b.example:2\","
				      "\n\t\t\"user\" : \"u1\","
				      "\n\t\t\"pass\" : \"p1\"\n\t}"
				      "\n]\n";
	// The expected text includes the closing bracket of the array, so a third entry would break
	// the match although only the start of the output is compared.
	EXPECT_EQ(written().substr(0, two_pools.size()), two_pools);
	// First in the table, it takes no separator with it.
	std::swap(pools[0], pools[2]);
	// After the first swap the order is benchmark, b, a; this one makes it benchmark, a, b, so the
	// same expected text holds.
	std::swap(pools[1], pools[2]);
	EXPECT_EQ(written().substr(0, two_pools.size()), two_pools);
	// Undoes the two swaps in reverse order, which puts the table back to a, b, benchmark.
	std::swap(pools[1], pools[2]);
	std::swap(pools[0], pools[2]);
}

TEST_F(ConfigTest, WrittenBytes)
{
	default_run_settings();
	ASSERT_TRUE(parse({"-o",
			   "http://a.example:8332",
			   "-u",
			   "u0",
			   "-p",
			   "p0",
			   "-o",
			   "stratum+tcp://b.example:3333",
			   "-u",
			   "u\"1",
			   "-p",
			   "p\\1",
			   "--remove-disabled",
			   "--rotate=7",
			   "--sched-start=7:05",
			   "--socks-proxy=s:1",
			   "-d",
			   "0-2,4",
			   "--api-allow=W:127.0.0.1",
			   "--api-description=d",
			   "--api-groups=A:x",
			   "-Q3"}));
	// The proxy fields are set directly. Type 0 is written as the prefix "http:", with a bar
	// between the proxy and the pool's own URL.
	pools[1]->rpc_proxy = const_cast<char *>("proxy.example:8080");
	pools[1]->rpc_proxytype = 0;
	// The whole output is compared, so the order of the entries counts too. "7:05" comes out as
	// "7:5" because minutes are not padded, and the device flags are folded back into the range
	// "0-2,4".
	EXPECT_EQ(written(),
		  "{\n\"pools\" : ["
		  "\n\t{\n\t\t\"url\" : \"http://a.example:8332\","
		  "\n\t\t\"user\" : \"u0\","
		  "\n\t\t\"pass\" : \"p0\"\n\t}"
		  ",\n\t{\n\t\t\"url\" : \"http:proxy.example:8080|stratum+tcp://b.example:3333\","
		  "\n\t\t\"user\" : \"u\\\"1\","
		  "\n\t\t\"pass\" : \"p\\\\1\"\n\t}"
		  "\n]\n"
		  ",\n\"api-port\" : \"4028\""
		  ",\n\"expiry\" : \"120\""
		  ",\n\"log\" : \"5\""
		  ",\n\"no-pool-disable\" : true"
		  ",\n\"queue\" : \"3\""
		  ",\n\"remove-disabled\" : true"
		  ",\n\"scan-time\" : \"60\""
		  ",\n\"text-only\" : true"
		  ",\n\"shares\" : \"0\""
		  ",\n\"rotate\" : \"7\""
		  ",\n\"kernel-path\" : \"/usr/local/bin\""
		  ",\n\"sched-start\" : \"7:5\""
		  ",\n\"socks-proxy\" : \"s:1\""
		  ",\n\"device\" : \"0-2,4\""
		  ",\n\"api-allow\" : \"W:127.0.0.1\""
		  ",\n\"api-description\" : \"d\""
		  ",\n\"api-groups\" : \"A:x\""
		  "\n}\n");
}

TEST_F(ConfigTest, StrategiesAndStopWritten)
{
	// The settings are not reset between rounds, so each option also has to replace the strategy
	// chosen before it. The quote in front of the key keeps "balance" from matching inside
	// "load-balance".
	for (auto [option, line] : std::vector<std::pair<const char *, const char *>>{
		     {"--balance", ",\n\"balance\" : true"},
		     {"--load-balance", ",\n\"load-balance\" : true"},
		     {"--round-robin", ",\n\"round-robin\" : true"}}) {
		ASSERT_TRUE(parse({option}));
		EXPECT_THAT(written(), HasSubstr(line));
	}
	ASSERT_TRUE(parse({"--sched-stop=23:59"}));
	EXPECT_THAT(written(), HasSubstr(",\n\"sched-stop\" : \"23:59\""));
}

// The loader takes UTF-8 only: whatever is not is what a file cannot hold.
TEST_F(ConfigTest, HoldsOnlyUtf8Text)
{
	const struct {
		const char *text;
		bool held;
	} cases[] = {
		{nullptr, true},
		{"", true},
		{"plain \"ascii\" \\ \x01", true},
		{"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
		{"p\xff", false},            // no UTF-8 byte at all
		{"\x80", false},             // a continuation without a lead
		{"\xc3", false},             // a lead without its continuation
		{"\xe2\x82", false},         // cut short
		{"\xc0\xaf", false},         // an overlong "/"
		{"\xed\xa0\x80", false},     // a surrogate
		{"\xf4\x90\x80\x80", false}, // beyond U+10FFFF
	};
	for (const auto &c : cases)
		EXPECT_EQ(config_can_hold(c.text), c.held) << (c.text ? c.text : "(null)");
}

TEST_F(ConfigTest, RoundTrip)
{
	default_run_settings();
	ASSERT_TRUE(parse({"-o",
			   "http://a.example:8332",
			   "-u",
			   "u\"0",
			   "-p",
			   "p\x01:\n\\q",
			   "-o",
			   "stratum+tcp://b.example:3333",
			   "-u",
			   "u1",
			   "-p",
			   "p1",
			   "-o",
			   "socks5:p.example:1080|http://c.example:8332",
			   "-u",
			   "u2\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80",
			   "-p",
			   "p2",
			   "--remove-disabled",
			   "--rotate=7",
			   "--sched-start=7:05",
			   "--sched-stop=22:00",
			   "-d",
			   "0-2,4",
			   "--api-allow=W:127.0.0.1",
			   "--api-description=d\ttab",
			   "-Q3",
			   "-E",
			   "33",
			   "--api-port=4029",
			   "--shares=12",
			   "--no-restart",
			   "--failover-only"}));
	std::string path = file("saved.conf", written());

	reset_settings();
	register_option_tables();
	EXPECT_EQ(load(path), "");
	EXPECT_EQ(fileconf_load, 1);
	ASSERT_EQ(total_pools, 3);
	EXPECT_STREQ(pools[0]->rpc_url, "http://a.example:8332");
	EXPECT_STREQ(pools[0]->rpc_user, "u\"0");
	EXPECT_STREQ(pools[0]->rpc_pass, "p\x01:\n\\q");
	EXPECT_EQ(pools[0]->rpc_proxy, nullptr);
	EXPECT_TRUE(pools[1]->has_stratum);
	EXPECT_STREQ(pools[1]->rpc_pass, "p1");
	// A proxy written in front of the URL comes back as the pool's proxy.
	EXPECT_STREQ(pools[2]->rpc_url, "http://c.example:8332");
	EXPECT_STREQ(pools[2]->rpc_proxy, "p.example:1080");
	EXPECT_EQ(pools[2]->rpc_proxytype, 5);
	// Text beyond ASCII comes back byte for byte.
	EXPECT_STREQ(pools[2]->rpc_user, "u2\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");
	EXPECT_TRUE(opt_removedisabled);
	EXPECT_EQ(pool_strategy, STRATEGY_ROTATE);
	EXPECT_EQ(opt_rotate_period, 7);
	EXPECT_TRUE(schedstart.enable);
	EXPECT_EQ(schedstart.tm.tm_hour, 7);
	EXPECT_EQ(schedstart.tm.tm_min, 5);
	EXPECT_EQ(schedstop.tm.tm_hour, 22);
	EXPECT_EQ(opt_devs_enabled, 4);
	EXPECT_TRUE(devices_enabled[0] && devices_enabled[1] && devices_enabled[2] &&
		    devices_enabled[4]);
	EXPECT_FALSE(devices_enabled[3]);
	EXPECT_STREQ(opt_api_allow, "W:127.0.0.1");
	EXPECT_STREQ(opt_api_description, "d\ttab");
	EXPECT_EQ(opt_queue, 3);
	EXPECT_EQ(opt_expiry, 33);
	EXPECT_EQ(opt_api_port, 4029);
	EXPECT_EQ(opt_scantime, 60);
	EXPECT_EQ(opt_shares, 12);
	EXPECT_FALSE(opt_restart);
	EXPECT_TRUE(opt_fail_only);
	EXPECT_FALSE(use_curses);
}

TEST_F(ConfigTest, WrittenFileIsOwnerOnly)
{
	std::string path = file("mode.conf", "old");
	// Opening an existing file with "w" keeps its mode, so the 0600 found below has to come from
	// write_config itself and not from the umask.
	chmod(path.c_str(), 0644);
	FILE *f = fopen(path.c_str(), "w");
	write_config(f);
	fclose(f);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	// The mask drops the file type bits that st_mode also carries.
	EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
