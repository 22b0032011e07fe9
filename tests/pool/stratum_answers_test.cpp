// The pool's answers to the subscription and the authorisation, read
// without a connection: what a subscription answer stores, which answers
// are refused (leaving the stored session as it was), and which
// authorisation answers count as success, and which ids name a request.
#include <gtest/gtest.h>

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/pools/pool.h"
#include "support/logging.h"
#include "pool/stratum/stratum_answers.h"

namespace
{

// Feeds literal JSON replies to take_subscription and auth_answer_ok, then checks the return value
// and the fields left in the pool. Each test gets a new pool from add_pool, and the calls within a
// test share it, so a row is judged on top of what earlier rows stored. Expected results sit in
// tables, where a new kind of reply is one more row.
class Answers : public ::testing::Test
{
protected:
	void SetUp() override
	{
		pool = add_pool();
	}
	void TearDown() override
	{
		remove_pool(pool);
	}
	struct pool *pool;
};

// Pastes the result in as raw JSON, so the caller supplies its brackets and quotes.
std::string answer_with(const std::string &result)
{
	return "{\"id\": 1, \"result\": " + result + ", \"error\": null}";
}

struct subscription_case {
	const char *name;
	std::string answer;
	const char *sessionid; // stored, or null
	const char *nonce1;
	int n2size;
};

TEST_F(Answers, ASubscriptionStoresItsSession)
{
	// The first row stores "s2", so the null ids after it also show that an accepted answer
	// without a usable id clears the old one. The id comes from the mining.notify pair, not from
	// the set_difficulty pair before it. An id of 1025 characters is dropped while the rest of the
	// answer is still taken.
	const subscription_case cases[] = {
		{"pairs",
		 answer_with("[[[\"mining.set_difficulty\", \"s1\"], [\"mining.notify\", "
			     "\"s2\"]], \"08000002\", 4]"),
		 "s2", "08000002", 4},
		{"single pair",
		 answer_with("[[\"mining.notify\", \"s1\"], \"f000000ff111111f\", 8]"), nullptr,
		 "f000000ff111111f", 8},
		{"no pairs", answer_with("[[], \"\", 16]"), nullptr, "", 16},
		{"overlong id",
		 answer_with("[[[\"mining.notify\", \"" + std::string(1025, 'a') +
			     "\"]], \"08\", 1]"),
		 nullptr, "08", 1},
	};
	for (const subscription_case &c : cases) {
		ASSERT_TRUE(take_subscription(pool, c.answer.c_str())) << c.name;
		EXPECT_EQ(pool->sessionid ? std::string(pool->sessionid) : "(none)",
			  c.sessionid ? c.sessionid : "(none)")
			<< c.name;
		EXPECT_STREQ(pool->nonce1, c.nonce1) << c.name;
		// Two hex digits make one byte: "08000002" gives 4, the empty nonce 0.
		EXPECT_EQ(pool->nonce1_len, (int)strlen(c.nonce1) / 2) << c.name;
		EXPECT_EQ(pool->n2size, c.n2size) << c.name;
	}
}

TEST_F(Answers, AnUnusableSubscriptionStoresNothing)
{
	// Size 17 lies just past the 16 accepted above. 4.0 is refused although its value is whole,
	// because jansson parses it as a real and not as an integer.
	const std::string refused[] = {
		"not json",
		"{\"id\": 1, \"result\": null, \"error\": null}",
		"{\"id\": 1, \"method\": \"mining.notify\", \"params\": []}",
		"{\"id\": 1, \"result\": [[], \"08000002\", 4], \"error\": [20, \"Other\", null]}",
		answer_with("[[], 8000002, 4]"),
		answer_with("[[], \"0800000\", 4]"),
		answer_with("[[], \"08x00002\", 4]"),
		answer_with("[[], \"08000002\"]"),
		answer_with("[[], \"08000002\", 0]"),
		answer_with("[[], \"08000002\", 4.0]"),
		answer_with("[[], \"08000002\", \"4\"]"),
		answer_with("[[], \"08000002\", 17]"),
		answer_with("[[], \"08000002\", -1]"),
	};
	// A stored session has to exist first, or the loop could not tell "left alone" from "never
	// set".
	ASSERT_TRUE(take_subscription(
		pool, answer_with("[[[\"mining.notify\", \"s1\"]], \"08000002\", 4]").c_str()));
	for (const std::string &answer : refused) {
		EXPECT_FALSE(take_subscription(pool, answer.c_str())) << answer;
		EXPECT_STREQ(pool->sessionid, "s1") << answer;
		EXPECT_STREQ(pool->nonce1, "08000002") << answer;
		EXPECT_EQ(pool->n2size, 4) << answer;
	}
}

// As every text from a pool in a log line: control characters that could
// move the cursor or rewrite the line are shown as '?'.
TEST_F(Answers, TheLoggedSessionIdShowsNoControlCharacters)
{
	bool debug = opt_debug, output = opt_log_output;
	opt_debug = opt_log_output = true;
	testing::internal::CaptureStdout();
	bool usable = take_subscription(
		pool,
		answer_with("[[[\"mining.notify\", \"s1\\rPool 0 alive\\u001b[2J\"]], \"08\", 1]")
			.c_str());
	std::string logged = testing::internal::GetCapturedStdout();
	// Both flags are globals, so they are restored before the first ASSERT, which leaves the test
	// at once when it fails.
	opt_debug = debug;
	opt_log_output = output;
	ASSERT_TRUE(usable);
	EXPECT_STREQ(pool->sessionid, "s1\rPool 0 alive\x1b[2J"); // kept as sent
	EXPECT_NE(logged.find("stratum session id: s1?Pool 0 alive?[2J"), std::string::npos)
		<< logged;
}

struct auth_case {
	const char *answer;
	bool ok;
};

TEST_F(Answers, WhichAuthorisationAnswersSucceed)
{
	// A null result passes but an absent one does not, while an absent error is fine. An error
	// that is not null outweighs a true result.
	const auth_case cases[] = {
		{"{\"id\": 2, \"result\": true, \"error\": null}", true},
		{"{\"id\": 2, \"result\": null, \"error\": null}", true},
		{"{\"id\": 2, \"result\": true}", true},
		{"{\"id\": 2, \"result\": false, \"error\": null}", false},
		{"{\"id\": 2, \"result\": false, \"error\": [24, \"Unauthorized worker\", null]}",
		 false},
		{"{\"id\": 2, \"result\": true, \"error\": \"busy\"}", false},
		{"{\"id\": 2, \"error\": null}", false},
		{"true", false},
		{"", false},
	};
	for (const auth_case &c : cases)
		EXPECT_EQ(auth_answer_ok(pool, c.answer), c.ok) << c.answer;
}

// An answer is matched to a share by its id: an id cut to an int would
// take another share's answer (2^32 + 5 as share 5).
TEST(AnswerId, OnlyAnIntegerAnIntHoldsNamesARequest)
{
	struct {
		const char *id;
		bool names;
		int value;
	} cases[] = {
		{"5", true, 5},
		{"0", true, 0},
		{"-7", true, -7},
		{"2147483647", true, 2147483647},
		{"-2147483648", true, -2147483647 - 1},
		{"2147483648", false, 0},
		{"4294967301", false, 0},
		{"-2147483649", false, 0},
		{"\"5\"", false, 0},
		{"5.0", false, 0},
		{"true", false, 0},
		{"null", false, 0},
	};
	for (const auto &c : cases) {
		json_t *val = json_loads(c.id, JSON_DECODE_ANY, nullptr);
		ASSERT_NE(val, nullptr) << c.id;
		int id = 12345;
		EXPECT_EQ(answer_id(val, &id), c.names) << c.id;
		if (c.names) {
			EXPECT_EQ(id, c.value) << c.id;
		}
		json_decref(val);
	}
	int id = 12345;
	EXPECT_FALSE(answer_id(nullptr, &id));
}

} // namespace
