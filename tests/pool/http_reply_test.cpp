// Decoding an HTTP JSON-RPC reply without a transfer: which envelopes are
// returned, the reject reason carried into the reply (also when the
// header is not UTF-8), and what a probe records in the pool.
#include <gtest/gtest.h>

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/run/globals.h"
#include "pool/http/http_headers.h"
#include "pool/http/http_reply.h"
#include "engine/pools/pool.h"

namespace
{

reply_headers read_headers(const std::vector<std::string> &lines)
{
	reply_headers hi = {};
	for (const std::string &line : lines) {
		std::string copy = line;
		resp_hdr_cb(copy.data(), 1, copy.size(), &hi);
	}
	return hi;
}

class ReplyTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		pool = add_pool();
		opt_scantime = 60;
	}
	void TearDown() override
	{
		remove_pool(pool);
	}
	json_t *take(const std::vector<std::string> &headers, const char *body,
		     bool probing = false)
	{
		reply_headers hi = read_headers(headers);
		json_t *val = take_reply(pool, probing, &hi, body, &rolltime);
		release_reply_headers(&hi);
		return val;
	}
	struct pool *pool;
	int rolltime = -1;
};

struct envelope_case {
	const char *body;
	bool returned;
};

TEST_F(ReplyTest, OnlyASuccessfulEnvelopeIsReturned)
{
	const envelope_case cases[] = {
		{"{\"result\": null, \"error\": null, \"id\": 1}", true},
		{"{\"result\": [1]}", true},
		{"{\"id\": 1}", false},
		{"{\"result\": 1, \"error\": {\"code\": -1}}", false},
		{"{\"result\": true, \"error\": \"busy\"}", false},
		{"<html>busy</html>", false},
		{"", false},
	};
	for (const envelope_case &c : cases) {
		json_t *val = take({}, c.body);
		EXPECT_EQ(val != nullptr, c.returned) << c.body;
		json_decref(val);
	}
}

struct reason_case {
	const char *header; // the value of "X-Reject-Reason"
	const char *shown;  // "reject-reason" of the returned reply
};

TEST_F(ReplyTest, TheRejectReasonReachesTheReplyEvenWhenNotUtf8)
{
	const reason_case cases[] = {
		{"high-hash", "high-hash"},    {"caf\xc3\xa9 stale", "caf\xc3\xa9 stale"},
		{"high-ha\xf6h", "high-ha?h"}, // a byte that starts no sequence
		{"dup \xc3", "dup ?"},         // a sequence cut short
		{"\xed\xa0\x80 x", "??? x"},   // an encoded surrogate
		{"\xc0\xafslash", "??slash"},  // an overlong form
	};
	for (const reason_case &c : cases) {
		json_t *val = take({std::string("X-Reject-Reason: ") + c.header + "\r\n"},
				   "{\"result\": false, \"error\": null}");
		ASSERT_NE(val, nullptr) << c.header;
		EXPECT_STREQ(json_string_value(json_object_get(val, "reject-reason")), c.shown)
			<< c.header;
		json_decref(val);
	}
}

TEST_F(ReplyTest, AProbeRecordsThePathsAndEveryReplyTheRollTime)
{
	std::vector<std::string> announced = {"X-Long-Polling: /lp\r\n",
					      "X-Stratum: stratum+tcp://h:3333\r\n",
					      "X-Roll-Ntime: expire=30\r\n"};
	json_decref(take(announced, "{\"result\": true}"));
	EXPECT_EQ(pool->lp_path, nullptr); // not a probe
	EXPECT_EQ(rolltime, 30);

	// A failed envelope still leaves the probe's record.
	json_decref(take(announced, "{\"error\": 1}", true));
	EXPECT_TRUE(pool->probed);
	ASSERT_NE(pool->lp_path, nullptr);
	EXPECT_STREQ(pool->lp_path, "/lp");
	EXPECT_STREQ(pool->stratum_url, "stratum+tcp://h:3333");

	// A later probe without the headers drops the path, keeps the URL.
	json_decref(take({}, "not json", true));
	EXPECT_EQ(pool->lp_path, nullptr);
	EXPECT_STREQ(pool->stratum_url, "stratum+tcp://h:3333");
	EXPECT_EQ(rolltime, 0);
}

} // namespace
