// The trace: one JSON object per line, written as it happens, so that it
// is complete even when the program ends abruptly.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "emu/emulator.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::Session;

TEST(Trace, CommandsResponsesAndChipEventsAreLines)
{
	Session s;
	{
		Host h;
		h.power_on();
		h.transfer(emutest::Stream().brk().write(0x6000, {0xFFFFFFFF, 0x1FFFF}).bytes());
	}
	auto all = s.lines();
	ASSERT_FALSE(all.empty());
	EXPECT_EQ(s.lines("start").size(), 1u);
	EXPECT_EQ(s.lines("open").size(), 1u);
	EXPECT_EQ(s.lines("close").size(), 1u);
	EXPECT_EQ(s.lines("cmd").size(), s.lines("resp").size());
	auto writes = s.lines("write");
	ASSERT_EQ(writes.size(), 1u);
	EXPECT_EQ(emutest::field(writes[0], "addr"), 0x6000);
	EXPECT_EQ(emutest::words_field(writes[0], "words"),
		  (std::vector<uint32_t>{0xFFFFFFFF, 0x1FFFF}));
	json_error_t err;
	json_t *cmd = json_loads(s.lines("cmd")[0].c_str(), 0, &err);
	ASSERT_NE(cmd, nullptr);
	EXPECT_EQ(std::string(json_string_value(json_object_get(cmd, "data"))).size(), 128u);
	EXPECT_TRUE(json_is_real(json_object_get(cmd, "t")));
	json_decref(cmd);
}

TEST(Trace, ReportsCanBeLeftOut)
{
	Session s(R"({"trace_reports": false})");
	Host h;
	h.power_on();
	h.transfer(emutest::Stream().brk().write(0x6000, {1, 2}).bytes());
	EXPECT_TRUE(s.lines("cmd").empty());
	EXPECT_TRUE(s.lines("resp").empty());
	EXPECT_EQ(s.lines("write").size(), 1u);
}

TEST(Trace, SurvivesAnAbruptExit)
{
	Session s;
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		Host h;
		h.power_on();
		h.transfer(emutest::Stream().brk().write(0x6000, {3, 4}).bytes());
		_exit(1); // no destructors, no stdio flush
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_EQ(WEXITSTATUS(status), 1);
	auto writes = s.lines("write");
	ASSERT_EQ(writes.size(), 1u);
	EXPECT_EQ(emutest::words_field(writes[0], "words"), (std::vector<uint32_t>{3, 4}));
	std::ifstream in(s.trace_path());
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.back(), '\n') << "every line complete";
}

TEST(Trace, StartLineFromTheEnvironment)
{
	// mkdtemp replaces the X characters in place, so this has to be a writable array and not a
	// pointer to a literal.
	char dir[] = "/tmp/qxemu-env-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string trace = std::string(dir) + "/t.jsonl";
	std::string json = R"({"bridges": [{"chips": 2}, {}], "trace": ")" + trace + "\"}";
	ASSERT_TRUE(qxemu::configure(json.c_str()));
	// The trace is read while the configuration is still active, so the start line must already be
	// in the file without any closing step.
	std::ifstream in(trace);
	std::string line;
	ASSERT_TRUE(std::getline(in, line));
	// The empty object counts as a bridge too, which makes two.
	EXPECT_EQ(emutest::field(line, "bridges"), 2);
	EXPECT_EQ(emutest::field(line, "pid"), getpid());
	qxemu::configure("");
	unlink(trace.c_str());
	rmdir(dir);
}

} // namespace
