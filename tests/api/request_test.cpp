// Requests: the plain and the JSON form, what a JSON request that names
// no command answers, the exact command lookup, and the access check.
#include <gtest/gtest.h>

#include "api/access.h"
#include "api/server.h"

#include <string>

namespace
{

// Requests are checked at two levels. The ParseCase rows go through parse_request alone, and the
// RunRequest tests send text and a group letter through run_request, then search the finished
// output of wire_reply. The error numbers in the rows are message codes, so 14 and 24 turn up
// again as Code in the full replies.
struct ParseCase {
	const char *text;
	bool isjson;
	// Zero for a request that parsed; otherwise the test stops after this field and the rest of
	// the row is not compared.
	int error;
	const char *command;
	const char *param; // null: none
};

const ParseCase parse_cases[] = {
	{"switchpool|1", false, 0, "switchpool", "1"},
	{"pools|", false, 0, "pools", ""},
	{"pools", false, 0, "pools", nullptr},
	{"version\n", false, 0, "version\n", nullptr},
	{"a|b|c", false, 0, "a", "b|c"},
	{"[\"pools\"]", false, 0, "[\"pools\"]", nullptr},
	{"{\"command\":\"switchpool\",\"parameter\":1}", true, 0, "switchpool", "1"},
	{"{\"command\":\"switchpool\",\"parameter\":99999999999}", true, 0, "switchpool",
	 "99999999999"},
	{"{\"command\":\"x\",\"parameter\":1.5}", true, 0, "x", "1.500000"},
	{"{\"command\":\"x\",\"parameter\":\"a,b\"}", true, 0, "x", "a,b"},
	{"{\"command\":\"x\",\"parameter\":null}", true, 0, "x", nullptr},
	{"{\"command\":\"x\",\"parameter\":[1]}", true, 0, "x", nullptr},
	{"{\"command\":\"pools\"}", true, 0, "pools", nullptr},
	{"{\"parameter\":1}", true, 24, "", nullptr},
	{"{\"command\":5}", true, 14, "", nullptr},
	{"{not json", true, 23, "", nullptr},
	{"{}", true, 24, "", nullptr},
	{"{\"command\":\"a\"} trailing", true, 23, "", nullptr},
};

class ParseRequest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseRequest, Forms)
{
	const ParseCase &c = GetParam();
	api_request req = parse_request(c.text);
	EXPECT_EQ(req.isjson, c.isjson);
	EXPECT_EQ(req.error, c.error);
	if (c.error)
		return;
	EXPECT_EQ(req.command, c.command);
	// Checked apart from the text, because "pools|" carries an empty parameter while "pools"
	// carries none.
	EXPECT_EQ(req.has_param, c.param != nullptr);
	if (c.param) {
		EXPECT_EQ(req.param, c.param);
	}
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseRequest, ::testing::ValuesIn(parse_cases));

class RunRequest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string problem;
		// Defines group A with version as its one listed command, which is why AccessByGroup sees
		// A refused for summary.
		ASSERT_TRUE(build_api_groups("A:version", &apigroups, &problem));
	}

	std::string run(const char *text, char group)
	{
		api_reply reply;
		// The form is known only after parsing, and wire_reply needs it to choose the right
		// ending.
		bool isjson = run_request(text, group, "127.0.0.1", &reply);
		std::string wire = wire_reply(reply, isjson);
		// Drops the terminating NUL so that tests can compare the end of the text.
		return wire.substr(0, wire.size() - 1);
	}
};

TEST_F(RunRequest, ErrorsAnswerInTheRequestsForm)
{
	// The capital V is the point here: the command is version, and a lookup that ignored case
	// would find it.
	EXPECT_NE(run("Version", 'W').find("STATUS=E,"), std::string::npos);
	EXPECT_NE(run("Version", 'W').find("Code=14,Msg=Invalid command,"), std::string::npos);
	std::string json = run("{\"parameter\":1}", 'W');
	// Searching backwards from position 0 can match only at the start, so this is a prefix check.
	EXPECT_EQ(json.rfind("{\"STATUS\":[{\"STATUS\":\"E\"", 0), 0u) << json;
	EXPECT_NE(json.find("\"Code\":24,\"Msg\":\"Missing JSON 'command'\""), std::string::npos);
	// The expected ending is nine characters long, hence the 9.
	EXPECT_EQ(json.substr(json.size() - 9), "],\"id\":1}");
}

TEST_F(RunRequest, AccessByGroup)
{
	EXPECT_NE(run("save|/nonexistent/x", 'R')
			  .find("Code=45,Msg=Access denied to 'save' command,"),
		  std::string::npos);
	EXPECT_NE(run("summary", 'A').find("Code=45,Msg=Access denied to 'summary' command,"),
		  std::string::npos);
	EXPECT_NE(run("version", 'A').find("VERSION,Quoxel=3.3.1,API=1.26|"), std::string::npos);
	EXPECT_NE(run("privileged", 'W').find("Code=46,Msg=Privileged access OK,"),
		  std::string::npos);
}

TEST_F(RunRequest, VersionInJson)
{
	std::string json = run("{\"command\":\"version\"}", 'R');
	// The match starts at the end of STATUS, which shows both arrays sitting in one object.
	EXPECT_NE(json.find("}],\"VERSION\":[{\"Quoxel\":\"3.3.1\",\"API\":\"1.26\"}],\"id\":1}"),
		  std::string::npos)
		<< json;
}

} // namespace
