// The HTTP pool client's pure parts: reply header reading, URL hosts,
// submission bodies, block templates refused or stored, template work, the
// spacing of requests and the handle ring.
#include <gtest/gtest.h>

#include <jansson.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "pool/http/curl_ring.h"
#include "pool/http/http_headers.h"
#include "pool/http/net_spacing.h"
#include "pool/http/submit_body.h"
#include "pool/http/url_host.h"
#include "pool/http/work_decode.h"
#include "engine/pools/pool.h"
#include "pool/submit.h"
#include "support/util.h"

namespace
{

// The parts of the pool client that need no server are driven here with prepared input. Header
// lines go through resp_hdr_cb into a reply_headers, and block templates go through gbt_decode
// into the pool, from which gen_gbt_work fills work items. The expected coinbases and merkle roots
// are rebuilt in the tests from coinbase_hex and dsha. Tests that need a pool take one from
// add_pool and hand it to remove_pool at the end. The globals opt_scantime and opt_delaynet are
// set by the tests that depend on them.
struct header_case {
	const char *name;
	std::vector<std::string> lines;
	reply_headers want; // texts compared by value, null meaning none
};

// A std::string cannot be built from null, so a missing text gets a marker that can be compared
// and printed.
std::string text_or_none(const char *text)
{
	return text ? text : "(none)";
}

class HeaderTest : public ::testing::TestWithParam<header_case>
{
};

TEST_P(HeaderTest, ReadsWhatTheMinerUses)
{
	const header_case &c = GetParam();
	reply_headers hi = {};
	// This is the roll time when the header allows rolling but gives no number: "Y" and a bare
	// "expire=" yield 60, "expire=30" yields 30 and "no" yields 0.
	opt_scantime = 60;
	for (const std::string &line : c.lines) {
		std::string copy = line; // not terminated for the callback
		// libcurl takes any result other than the full size as an error and ends the transfer, so
		// even ignored or malformed lines must be reported as consumed.
		EXPECT_EQ(resp_hdr_cb(copy.data(), 1, copy.size(), &hi), copy.size());
	}
	EXPECT_EQ(text_or_none(hi.lp_path), text_or_none(c.want.lp_path));
	EXPECT_EQ(text_or_none(hi.reject_reason), text_or_none(c.want.reject_reason));
	EXPECT_EQ(text_or_none(hi.stratum_url), text_or_none(c.want.stratum_url));
	EXPECT_EQ(hi.roll_time, c.want.roll_time);
	EXPECT_EQ(hi.had_roll_time, c.want.had_roll_time);
	EXPECT_EQ(hi.can_roll, c.want.can_roll);
	EXPECT_EQ(hi.had_expire, c.want.had_expire);
	// The texts in hi are copies that outlive each line, so they are released once the comparisons
	// are done.
	release_reply_headers(&hi);
}

INSTANTIATE_TEST_SUITE_P(
	Lines, HeaderTest,
	::testing::Values(header_case{"RollYes",
				      {"X-Roll-Ntime: Y\r\n"},
				      {nullptr, 60, nullptr, nullptr, true, true, false}},
			  header_case{"RollExpire",
				      {"X-Roll-Ntime: expire=30\r\n"},
				      {nullptr, 30, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireAlone",
				      {"X-Roll-Ntime: expire=\r\n"},
				      {nullptr, 60, nullptr, nullptr, true, true, false}},
			  // Every expiry is taken within 0 to two hours, read without
			  // overflow; where no number is, the roll time stays.
			  header_case{"RollExpire2Pow30",
				      {"X-Roll-Ntime: expire=1073741824\r\n"},
				      {nullptr, 7200, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireIntMax",
				      {"X-Roll-Ntime: expire=2147483647\r\n"},
				      {nullptr, 7200, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireBeyondInt",
				      {"X-Roll-Ntime: expire=99999999999\r\n"},
				      {nullptr, 7200, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireBeyondLongLong",
				      {"X-Roll-Ntime: expire=999999999999999999999999\r\n"},
				      {nullptr, 7200, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireTwoHours",
				      {"X-Roll-Ntime: expire= +7200s\r\n"},
				      {nullptr, 7200, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireNegative",
				      {"X-Roll-Ntime: expire=-1\r\n"},
				      {nullptr, 0, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireFarNegative",
				      {"X-Roll-Ntime: expire=-99999999999999999999\r\n"},
				      {nullptr, 0, nullptr, nullptr, true, true, true}},
			  header_case{"RollExpireNoNumber",
				      {"X-Roll-Ntime: expire=30\r\n", "X-Roll-Ntime: expire=x\r\n"},
				      {nullptr, 30, nullptr, nullptr, true, true, true}},
			  header_case{"RollNo",
				      {"x-roll-ntime: no\r\n"},
				      {nullptr, 0, nullptr, nullptr, true, false, false}},
			  header_case{"LowerCaseTrimmed",
				      {"x-long-polling: \t /lp  \r\n"},
				      {(char *)"/lp", 0, nullptr, nullptr, false, false, false}},
			  header_case{"OnlyBlanks",
				      {"X-Long-Polling:   \r\n"},
				      {nullptr, 0, nullptr, nullptr, false, false, false}},
			  header_case{"BlankBeforeColon",
				      {"X-Long-Polling : /lp\r\n"},
				      {nullptr, 0, nullptr, nullptr, false, false, false}},
			  header_case{"NoColon",
				      {"X-Long-Polling /lp\r\n", "HTTP/1.1 200 OK\r\n"},
				      {nullptr, 0, nullptr, nullptr, false, false, false}},
			  header_case{"ColonFirstOrLast",
				      {":x\r\n", "X-Stratum:"},
				      {nullptr, 0, nullptr, nullptr, false, false, false}},
			  header_case{"LaterReplaces",
				      {"X-Reject-Reason: first\r\n", "X-Reject-Reason: second\r\n",
				       "X-Stratum: stratum+tcp://h:3\r\n"},
				      {nullptr, 0, (char *)"second", (char *)"stratum+tcp://h:3",
				       false, false, false}}),
	[](const ::testing::TestParamInfo<header_case> &info) {
		return std::string(info.param.name);
	});

TEST(UrlHost, HostsCompared)
{
	// Case, scheme, user, port, path and the brackets of an IPv6 address are all dropped, so that
	// URLs of different services on one host compare equal.
	EXPECT_EQ(url_host("http://Pool.Example:8332/path"), "pool.example");
	EXPECT_EQ(url_host("stratum+tcp://user@10.0.0.1:3333"), "10.0.0.1");
	EXPECT_EQ(url_host("http://[::1]:80/"), "::1");
	EXPECT_TRUE(same_host("stratum+tcp://POOL.example:3333", "http://pool.example:8332/"));
	EXPECT_FALSE(same_host("stratum+tcp://evil.example:3333", "http://pool.example:8332/"));
	// Both hosts are empty here, and two missing hosts must not count as a match.
	EXPECT_FALSE(same_host("stratum+tcp://:3333", "http://:80/"));
}

// Requests that come at the same moment go one slot after the other;
// shares go at once and only push later requests back.
TEST(NetSpacing, EachRequestTakesItsOwnSlot)
{
	const int64_t t = 1000000000000; // later than any other caller's clock
	struct {
		const char *name;
		int64_t now;
		bool share;
		int64_t slot;
	} steps[] = {
		{"first request", t, false, t},
		{"same moment", t, false, t + 250},
		{"again the same moment", t, false, t + 500},
		{"100 ms on", t + 100, false, t + 750},
		{"a share is never delayed", t + 200, true, t + 200},
		{"after a quiet spell", t + 5000, false, t + 5000},
		{"a share counts as an access", t + 6000, true, t + 6000},
		{"100 ms after the share", t + 6100, false, t + 6250},
		{"250 ms after the last", t + 6500, false, t + 6500},
	};
	for (const auto &step : steps)
		EXPECT_EQ(take_net_slot(step.now, step.share), step.slot) << step.name;
}

TEST(SubmitBody, TransactionCounts)
{
	EXPECT_EQ(varint_hex(10), "0a");
	// 252 is the largest count that fits one byte. From 253 a marker precedes a little-endian
	// number: 300 is 0x012c, so "fd" is followed by "2c01", and 0x10000 needs "fe" and four bytes.
	EXPECT_EQ(varint_hex(252), "fc");
	EXPECT_EQ(varint_hex(253), "fdfd00");
	EXPECT_EQ(varint_hex(300), "fd2c01");
	EXPECT_EQ(varint_hex(0x10000), "fe00000100");
}

TEST(SubmitBody, GetworkAndBlockBodies)
{
	struct work work = {};
	// Ascending bytes make any reordering visible in the bodies below.
	for (int i = 0; i < WORK_DATA_LEN; i++)
		work.data[i] = (unsigned char)i;
	char *hex = bin2hex(work.data, WORK_DATA_LEN);
	EXPECT_EQ(submit_body(&work), std::string("{\"method\": \"getwork\", \"params\": [ \"") +
					      hex + "\" ], \"id\":1}\n");
	free(hex);

	work.gbt = true;
	work.block_txns = 300;
	work.coinbase = strdup("c0ffee");
	std::string body = submit_body(&work);
	// The block body reverses the bytes of each 32-bit word: 00 01 02 03 is sent as 03020100. The
	// getwork body above sends the data in its stored order.
	std::string header = "03020100070605040b0a0908";
	EXPECT_EQ(body.substr(0, 47), "{\"id\": 0, \"method\": \"submitblock\", \"params\": [\"");
	EXPECT_EQ(body.substr(47, header.size()), header);
	// The fixed opening takes 47 characters and the 80-byte header 160 hex digits. Then come the
	// transaction count 300 as "fd2c01" and the coinbase.
	EXPECT_EQ(body.substr(47 + 160), "fd2c01c0ffee\", {}]}\n");
	// The quote in the id must arrive escaped, or the body would no longer be valid JSON.
	work.job_id = strdup("w\"1");
	EXPECT_EQ(submit_body(&work).substr(47 + 160),
		  "fd2c01c0ffee\", {\"workid\": \"w\\\"1\"}]}\n");
	// This item lives on the stack, so only its contents are cleaned. Items from make_work go to
	// free_work instead.
	clean_work(&work);
}

// A coinbase of version, one null input whose script is script_len bytes, no outputs.
std::string coinbase_hex(int script_len, int tail = 4)
{
	// Version, input count, null hash and index take 8 + 2 + 64 + 8 = 82 digits. The script length
	// is therefore at digit 82 and the script starts at 84, offsets that the tests below rely on.
	std::string hex = "01000000"
			  "01" +
			  std::string(64, '0') + "ffffffff";
	char len[3];
	// Two digits and the null fill the buffer, so script_len must not exceed 255.
	snprintf(len, sizeof(len), "%02x", script_len);
	hex += len;
	hex += std::string(2 * script_len, 'a');
	hex += std::string(2 * tail, '0');
	return hex;
}

json_t *good_template()
{
	// The values must follow the order and types of the format string, since json_pack cannot
	// check them. The caller owns the new object and has to drop its reference.
	json_t *t = json_pack(
		"{s:s, s:s, s:{s:s}, s:s, s:i, s:i, s:i, s:s, s:s}", "previousblockhash",
		"00000000000005aab25d88f0727fa372b214efd1dcbedeb717c9136f2000d807", "target",
		"00000000ffff0000000000000000000000000000000000000000000000000000", "coinbasetxn",
		"data", coinbase_hex(4).c_str(), "longpollid", "lp1", "expires", 120, "version", 2,
		"curtime", 0x4e44f15f, "bits", "1a08e1e5", "workid", "w1");
	return t;
}

struct refusal_case {
	const char *name;
	const char *key; // set on a good template
	// A function rather than a value, so that each run builds a fresh object whose reference
	// json_object_set_new can take over.
	json_t *(*value)();
};

class TemplateRefusal : public ::testing::TestWithParam<refusal_case>
{
};

TEST_P(TemplateRefusal, LeavesTheOldTemplate)
{
	struct pool *pool = add_pool();
	json_t *good = good_template();
	ASSERT_TRUE(gbt_decode(pool, good));
	json_decref(good);

	json_t *bad = good_template();
	json_object_set_new(bad, GetParam().key, GetParam().value());
	// The bad template gets an id of its own. If the pool still shows "lp1" afterwards, the
	// refused template has not been stored even in part.
	json_object_set_new(bad, "longpollid", json_string("lp2"));
	EXPECT_FALSE(gbt_decode(pool, bad));
	EXPECT_STREQ(pool->longpollid, "lp1");
	json_decref(bad);
	remove_pool(pool);
}

INSTANTIATE_TEST_SUITE_P(
	Fields, TemplateRefusal,
	::testing::Values(
		refusal_case{"ExpiresZero", "expires", [] { return json_integer(0); }},
		refusal_case{"VersionText", "version", [] { return json_string("2"); }},
		// Numbers that do not fit the header's 32-bit words.
		refusal_case{"VersionNegative", "version", [] { return json_integer(-1); }},
		refusal_case{"VersionBeyond32Bits", "version",
			     [] { return json_integer(0x100000002LL); }},
		refusal_case{"CurtimeNegative", "curtime", [] { return json_integer(-5); }},
		refusal_case{"CurtimeBeyond32Bits", "curtime",
			     [] { return json_integer(0x14e44f15fLL); }},
		refusal_case{"ExpiresNegative", "expires", [] { return json_integer(-1); }},
		refusal_case{"ExpiresBeyondInt", "expires",
			     [] { return json_integer(99999999999LL); }},
		refusal_case{"PrevHashShort", "previousblockhash",
			     [] { return json_string("00ff"); }},
		refusal_case{"TargetNotHex", "target",
			     [] { return json_string(std::string(64, 'z').c_str()); }},
		refusal_case{"BitsLong", "bits", [] { return json_string("1a08e1e500"); }},
		refusal_case{"CoinbaseShort", "coinbasetxn",
			     [] { return json_pack("{s:s}", "data", "0100"); }},
		refusal_case{
			"CoinbaseOdd", "coinbasetxn",
			[] { return json_pack("{s:s}", "data", (coinbase_hex(4) + "0").c_str()); }},
		refusal_case{"ScriptPastEnd", "coinbasetxn",
			     [] {
				     return json_pack("{s:s}", "data",
						      coinbase_hex(4, 0).substr(0, 84 + 4).c_str());
			     }},
		refusal_case{"ScriptTooLong", "coinbasetxn",
			     [] { return json_pack("{s:s}", "data", coinbase_hex(252).c_str()); }},
		refusal_case{"TxnWithoutData", "transactions",
			     [] { return json_pack("[{s:i}]", "fee", 1); }},
		refusal_case{"TxnOddHex", "transactions",
			     [] { return json_pack("[{s:s}]", "data", "abc"); }},
		refusal_case{"TxnNotHex", "transactions",
			     [] { return json_pack("[{s:s}]", "data", "zz"); }}),
	[](const ::testing::TestParamInfo<refusal_case> &info) {
		return std::string(info.param.name);
	});

TEST(TemplateNumbers, TheLargestThatFitAreTaken)
{
	struct pool *pool = add_pool();
	json_t *t = good_template();
	json_object_set_new(t, "version", json_integer(0xffffffffLL));
	json_object_set_new(t, "curtime", json_integer(0xfffffffeLL));
	json_object_set_new(t, "expires", json_integer(INT_MAX));
	EXPECT_TRUE(gbt_decode(pool, t));
	EXPECT_EQ(memcmp(pool->gbt_version, "\xff\xff\xff\xff", 4), 0);
	EXPECT_EQ(memcmp(pool->curtime, "\xff\xff\xff\xfe", 4), 0);
	EXPECT_EQ(pool->expires, INT_MAX);
	json_decref(t);
	remove_pool(pool);
}

class TemplateWork : public ::testing::Test
{
protected:
	void SetUp() override
	{
		pool = add_pool();
		qxtime(&pool->last_decode_tv);
	}
	void TearDown() override
	{
		remove_pool(pool);
	}
	struct pool *pool;
};

void dsha(const std::vector<unsigned char> &in, unsigned char out[32])
{
	// gen_hash takes the output before the length, and out must have room for 32 bytes.
	gen_hash(in.data(), out, (int)in.size());
}

TEST_F(TemplateWork, HeaderFromTemplateAndExtranonce)
{
	json_t *t = good_template();
	ASSERT_TRUE(gbt_decode(pool, t));
	json_decref(t);
	// The time stamp is renewed just before work is generated, and the header is then expected to
	// carry the template's curtime unchanged.
	qxtime(&pool->last_decode_tv);

	// Two items come from one template, so that the step of the extranonce between them can be
	// seen.
	struct work *a = make_work(), *b = make_work();
	gen_gbt_work(pool, a);
	gen_gbt_work(pool, b);
	EXPECT_EQ(a->block_txns, 1);
	EXPECT_STREQ(a->job_id, "w1");
	EXPECT_TRUE(a->gbt);
	EXPECT_EQ(a->origin_mode, 'G');
	// The script grew by the extranonce 0, then 1, in little-endian order.
	std::string cb = coinbase_hex(4);
	// The length byte at digit 82 goes from 04 to 08, the old script stays, and the extranonce
	// follows at digit 92, ahead of the untouched rest.
	std::string want_a = cb.substr(0, 82) + "08" + "aaaaaaaa" + "00000000" + cb.substr(92);
	EXPECT_EQ(std::string(a->coinbase), want_a);
	EXPECT_EQ(std::string(b->coinbase).substr(92, 8), "01000000");

	// Without transactions the merkle root is the coinbase's double hash.
	std::vector<unsigned char> coinbase(want_a.size() / 2);
	ASSERT_TRUE(hex2bin(coinbase.data(), want_a.c_str(), coinbase.size()));
	unsigned char root[32];
	dsha(coinbase, root);
	// The root is stored with the bytes of each word reversed: index 0 takes root byte 3, index 3
	// takes byte 0 and index 4 takes byte 7.
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(a->data[36 + i], root[(i / 4) * 4 + 3 - i % 4]) << i;
	// The extranonce changes the coinbase hash and with it the root, so the two items do not cover
	// the same headers.
	EXPECT_NE(memcmp(a->data + 36, b->data + 36, 32), 0);
	// Version, time and bits as the header's words; previous hash as stored.
	const unsigned char version[4] = {0, 0, 0, 2}, ntime[4] = {0x4e, 0x44, 0xf1, 0x5f};
	EXPECT_EQ(memcmp(a->data, version, 4), 0);
	EXPECT_EQ(memcmp(a->data + 68, ntime, 4), 0);
	// The previous hash is stored with its last word first, but with the bytes inside a word in
	// text order: "2000d807" begins at offset 4. The leading zero word of the text ends at offset
	// 35.
	EXPECT_EQ(a->data[4], 0x20);
	EXPECT_EQ(a->data[35], 0x00);
	EXPECT_EQ(a->target[31], 0);
	// The target is reversed byte by byte, so byte 4 of the text, the first ff, ends up at 31 - 4
	// = 27.
	EXPECT_EQ(a->target[27], 0xff);
	free_work(a);
	free_work(b);
}

TEST_F(TemplateWork, MerkleRootPairsAndDuplicates)
{
	// Three transactions: four leaves pair without duplication; two:
	// three leaves, the last one doubled.
	for (int n : {2, 3}) {
		json_t *t = good_template();
		json_t *txns = json_array();
		for (int i = 0; i < n; i++) {
			char data[24];
			snprintf(data, sizeof(data), "%02x%02x", i, i);
			json_array_append_new(txns, json_pack("{s:s}", "data", data));
		}
		json_object_set_new(t, "transactions", txns);
		// Without a workid the new template must leave job_id null, even though templates normally
		// carry one here.
		json_object_del(t, "workid");
		ASSERT_TRUE(gbt_decode(pool, t));
		json_decref(t);
		qxtime(&pool->last_decode_tv);
		struct work *w = make_work();
		gen_gbt_work(pool, w);
		EXPECT_EQ(w->block_txns, n + 1);
		EXPECT_EQ(w->job_id, nullptr);

		std::vector<std::vector<unsigned char>> level;
		// The coinbase is read back from the item, so this test does not depend on which
		// extranonce it was given.
		std::vector<unsigned char> cb(strlen(w->coinbase) / 2);
		hex2bin(cb.data(), w->coinbase, cb.size());
		std::vector<unsigned char> h(32);
		dsha(cb, h.data());
		level.push_back(h);
		for (int i = 0; i < n; i++) {
			std::vector<unsigned char> tx = {(unsigned char)i, (unsigned char)i};
			dsha(tx, h.data());
			level.push_back(h);
		}
		while (level.size() > 1) {
			// The doubling is applied on each level. Two transactions give 3 leaves, which become
			// 4, then 2, then the root.
			if (level.size() % 2)
				level.push_back(level.back());
			std::vector<std::vector<unsigned char>> up;
			for (size_t i = 0; i < level.size(); i += 2) {
				std::vector<unsigned char> pair = level[i];
				pair.insert(pair.end(), level[i + 1].begin(), level[i + 1].end());
				dsha(pair, h.data());
				up.push_back(h);
			}
			level = up;
		}
		for (int i = 0; i < 32; i++)
			EXPECT_EQ(w->data[36 + i], level[0][(i / 4) * 4 + 3 - i % 4])
				<< n << " " << i;
		free_work(w);
	}
}

class CurlRing : public ::testing::Test
{
protected:
	void SetUp() override
	{
		pool = add_pool();
	}
	void TearDown() override
	{
		if (!pool->removed)
			remove_pool(pool);
	}
	int ring_size()
	{
		int n = 0;
		for (struct list_links *l = pool->curl_ring.next; l != &pool->curl_ring;
		     l = l->next)
			n++;
		return n;
	}
	struct pool *pool;
};

TEST_F(CurlRing, ReusesReturnedHandles)
{
	struct curl_entry *first = pop_curl_entry(pool);
	ASSERT_NE(first->curl, nullptr);
	push_curl_entry(first, pool);
	// Getting the same entry back, with the count still 1, shows that no second handle was
	// created.
	EXPECT_EQ(pop_curl_entry(pool), first);
	EXPECT_EQ(pool->curl_count, 1);
	push_curl_entry(first, pool);
}

// Shares may hold all of the pool's handles but one: the work request
// never waits, however many shares retry a pool that does not answer.
TEST_F(CurlRing, SharesLeaveTheLastHandleToTheWorkRequest)
{
	opt_delaynet = true; // a limit of five
	struct work *share = make_work();
	share->pool = pool;
	share->work_block = current_work_block();
	qxtime(&share->staged_tv);
	std::vector<struct curl_entry *> held;
	for (int i = 0; i < 4; i++)
		held.push_back(pop_curl_entry_for_share(pool, share));
	auto fifth = std::async(std::launch::async,
				[&] { return pop_curl_entry_for_share(pool, share); });
	EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

	// Bounded, so that a request that waits fails the test rather than
	// hanging it (the waiting thread is then left behind).
	auto taken = std::make_shared<std::promise<struct curl_entry *>>();
	auto request_taken = taken->get_future();
	std::thread([this, taken] { taken->set_value(pop_curl_entry(pool)); }).detach();
	ASSERT_EQ(request_taken.wait_for(std::chrono::seconds(5)), std::future_status::ready)
		<< "the work request waits behind the shares";
	struct curl_entry *request = request_taken.get();
	EXPECT_EQ(pool->curl_count, 5);
	push_curl_entry(held.back(), pool);
	held.pop_back();
	ASSERT_EQ(fifth.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	held.push_back(fifth.get());
	EXPECT_EQ(pool->curl_count, 5) << "the returned handle went to the waiting share";
	for (struct curl_entry *ce : held)
		push_curl_entry(ce, pool);
	push_curl_entry(request, pool);
	EXPECT_EQ(pool->curl_shares, 0);
	free_work(share);
	opt_delaynet = false;
}

// A removed pool keeps no handle (each holds a connection to the pool):
// the idle ones close at the removal, one in use when it comes back.
TEST_F(CurlRing, RemovedPoolKeepsNoHandle)
{
	struct curl_entry *idle = pop_curl_entry(pool);
	struct curl_entry *in_use = pop_curl_entry(pool);
	push_curl_entry(idle, pool);
	EXPECT_EQ(pool->curl_count, 2);

	remove_pool(pool);
	close_removed_pool(pool);
	EXPECT_EQ(pool->curl_count, 1);
	EXPECT_EQ(ring_size(), 0);
	push_curl_entry(in_use, pool);
	EXPECT_EQ(pool->curl_count, 0);
	EXPECT_EQ(ring_size(), 0);
}

TEST_F(CurlRing, ReapsOldIdleHandlesButKeepsOne)
{
	opt_delaynet = true; // a limit of five
	struct curl_entry *ce[4];
	// All four are taken before any is returned. Otherwise the ring would hand out the same entry
	// again, as the test above shows.
	for (auto &e : ce)
		e = pop_curl_entry(pool);
	for (auto &e : ce)
		push_curl_entry(e, pool);
	struct timeval now;
	qxtime(&now);
	ce[0]->last_used_tv.tv_sec = now.tv_sec - 400;
	ce[1]->last_used_tv.tv_sec = now.tv_sec - 301;
	ce[2]->last_used_tv.tv_sec = now.tv_sec - 300;
	ce[3]->last_used_tv.tv_sec = now.tv_sec - 400;
	reap_curl(pool);
	// 400 and 301 seconds are too old, 300 is not; the last old one goes
	// too, since two entries are left.
	EXPECT_EQ(pool->curl_count, 1);
	EXPECT_EQ(ring_size(), 1);
	// Only ce[2] may be read from here on, because the other entries have been reaped.
	EXPECT_EQ(ce[2]->last_used_tv.tv_sec, now.tv_sec - 300);
	// Far beyond the age limit, it must still survive as the only entry left.
	ce[2]->last_used_tv.tv_sec = now.tv_sec - 1000;
	reap_curl(pool);
	EXPECT_EQ(pool->curl_count, 1);
	// The option is global, so it is put back for the tests that follow.
	opt_delaynet = false;
}

} // namespace
