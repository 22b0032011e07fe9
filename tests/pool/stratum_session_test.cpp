// The stratum session's texts and the pool's method calls, without a
// connection: the client's lines byte for byte (escaped where a value
// needs it), jobs stored or refused field by field, difficulty changes,
// messages and version requests, and work built from a committed job
// whose known nonce must solve the header we build.
#include <gtest/gtest.h>

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "engine/mining/shares.h"
#include "engine/work/work.h"
#include "engine/pools/pool.h"
#include "pool/protocols.h"
#include "pool/stratum/stratum_lines.h"
#include "pool/stratum/stratum_session.h"
#include "pool/submit.h"
#include "support/util.h"

namespace
{

// Compares the client's lines as complete strings, then feeds JSON lines to parse_method and reads
// the pool's fields afterwards. The Methods fixture supplies a pool that looks subscribed and
// builds notify lines from jobs in a JSON file; the parameterised suites derive from it to try one
// bad field or one difficulty per test. The work tests first commit a job through mining.notify,
// then set nonce2_counter, and let gen_stratum_work combine the two.
TEST(StratumLines, TheClientsLinesByteForByte)
{
	EXPECT_EQ(subscribe_line(0, nullptr, false),
		  "{\"id\": 0, \"method\": \"mining.subscribe\", \"params\": [\"quoxel/3.3.1\"]}");
	EXPECT_EQ(subscribe_line(4, "abc", false), "{\"id\": 4, \"method\": \"mining.subscribe\", "
						   "\"params\": [\"quoxel/3.3.1\", \"abc\"]}");
	EXPECT_EQ(subscribe_line(5, "abc", true),
		  "{\"id\": 5, \"method\": \"mining.subscribe\", \"params\": []}");
	EXPECT_EQ(
		authorize_line(7, "miner.1", "x"),
		"{\"id\": 7, \"method\": \"mining.authorize\", \"params\": [\"miner.1\", \"x\"]}");
	EXPECT_EQ(submit_line("miner.1", "a1", "01000000", "504e86b9", "4997accf", 9),
		  "{\"params\": [\"miner.1\", \"a1\", \"01000000\", \"504e86b9\", \"4997accf\"], "
		  "\"id\": 9, \"method\": \"mining.submit\"}");
	EXPECT_EQ(version_line(5), "{\"id\": 5, \"result\": \"quoxel/3.3.1\", \"error\": null}");
}

TEST(StratumLines, OddValuesAreEscapedAndTheDumpHidesThePassword)
{
	std::string line = authorize_line(1, "evil\", \"x", "p\\w\n");
	EXPECT_EQ(line, "{\"id\": 1, \"method\": \"mining.authorize\", \"params\": "
			"[\"evil\\\", \\\"x\", \"p\\\\w\\n\"]}");
	// Parsing the line back shows that the quote and comma in the user name stayed inside one
	// string: still two parameters, not three.
	json_error_t err;
	json_t *val = json_loads(line.c_str(), 0, &err);
	ASSERT_NE(val, nullptr) << err.text;
	json_t *params = json_object_get(val, "params");
	EXPECT_EQ(json_array_size(params), 2u);
	EXPECT_STREQ(json_string_value(json_array_get(params, 1)), "p\\w\n");
	json_decref(val);
	EXPECT_EQ(
		authorize_line_masked(1, "miner"),
		"{\"id\": 1, \"method\": \"mining.authorize\", \"params\": [\"miner\", \"********\"]}");
}

// A pool in a subscribed state, without a socket.
class Methods : public ::testing::Test
{
protected:
	void SetUp() override
	{
		pool = add_pool();
		pool->nonce1 = strdup("08000002");
		pool->nonce1_len = 4;
		pool->n2size = 4;
		// The refused rows of the difficulty suite expect to find this value unchanged.
		pool->job.diff = 1.0;
	}
	void TearDown() override
	{
		remove_pool(pool);
	}

	// Hands parse_method a writable copy, so the caller's text stays as it was.
	bool method(const std::string &line)
	{
		std::string copy(line);
		return parse_method(pool, copy.data());
	}

	// Builds a mining.notify line from a fixture job under the given id. When field names a key,
	// that entry is replaced by value parsed as JSON, or by JSON null if value is null; it keeps
	// its place, so the other parameters do not shift.
	static std::string notify_line(const json_t *fixture_job, const char *job_id,
				       const char *field = nullptr, const char *value = nullptr)
	{
		// The order matters: the parameters are sent as an array and the names serve only to look
		// up the fixture's values.
		static const char *const keys[] = {"job_id",        "prevhash", "coinb1", "coinb2",
						   "merkle_branch", "version",  "nbits",  "ntime"};
		json_t *params = json_array();
		for (const char *key : keys) {
			json_t *item;
			if (field && !strcmp(key, field))
				item = value ? json_loads(value, JSON_DECODE_ANY, nullptr)
					     : json_null();
			else if (!strcmp(key, "job_id"))
				item = json_string(job_id);
			else
				item = json_deep_copy(json_object_get(fixture_job, key));
			// The array takes over the item's reference. Fixture values are therefore deep copied,
			// as the loaded file is shared by all tests in the process.
			json_array_append_new(params, item);
		}
		// The ninth parameter is the clean flag, so each line built here announces a clean job.
		json_array_append_new(params, json_true());
		// The "o" format hands params over to msg, so the single json_decref below frees the whole
		// tree.
		json_t *msg = json_pack("{s:n, s:s, s:o}", "id", "method", "mining.notify",
					"params", params);
		char *text = json_dumps(msg, 0);
		std::string out(text);
		free(text);
		json_decref(msg);
		return out;
	}

	// Loaded on first use and kept until the process ends. The getters return borrowed references
	// into it, so callers must not release what fixture_job gives them.
	static json_t *fixture()
	{
		static json_t *root = json_load_file(
			QX_SOURCE_DIR "/tests/e2e/fixtures/stratum_jobs.json", 0, nullptr);
		return root;
	}
	static json_t *fixture_job(const char *name)
	{
		return json_object_get(json_object_get(fixture(), "jobs"), name);
	}

	struct pool *pool = nullptr;
};

TEST_F(Methods, ANotifyStoresTheJobAndACleanOneResetsTheExtranonce2Counter)
{
	// Starts away from zero so that the reset can be seen.
	pool->nonce2_counter = 7;
	ASSERT_TRUE(method(notify_line(fixture_job("a"), "a1")));
	EXPECT_STREQ(pool->job.job_id, "a1");
	EXPECT_STREQ(pool->job.ntime, "504e86b9");
	EXPECT_EQ(pool->job.merkle_count, 2);
	EXPECT_TRUE(pool->job.clean);
	EXPECT_EQ(pool->nonce2_counter, 0u);
	EXPECT_TRUE(pool->stratum_notify);
	// The two fours are the byte lengths of nonce1 and extranonce2 set in SetUp.
	EXPECT_EQ(pool->job.coinbase_len,
		  pool->job.coinbase1_len + 4 + 4 + pool->job.coinbase2_len);
}

struct bad_field {
	const char *name;
	const char *field;
	const char *value; // JSON; null: JSON null
};

class RefusedNotify : public Methods, public ::testing::WithParamInterface<bad_field>
{
};

// Job "a" is accepted first, which raises the notify flag and gives a job to keep. The refused
// line carries job "b" under another id, so even a partial store would show in job_id or
// prev_hash.
TEST_P(RefusedNotify, LeavesThePreviousJobAndClearsTheNotifyFlag)
{
	ASSERT_TRUE(method(notify_line(fixture_job("a"), "a1")));
	const bad_field &c = GetParam();
	EXPECT_FALSE(method(notify_line(fixture_job("b"), "b1", c.field, c.value)));
	EXPECT_STREQ(pool->job.job_id, "a1");
	EXPECT_STREQ(pool->job.prev_hash,
		     json_string_value(json_object_get(fixture_job("a"), "prevhash")));
	EXPECT_FALSE(pool->stratum_notify);
}

INSTANTIATE_TEST_SUITE_P(
	Fields, RefusedNotify,
	::testing::Values(
		bad_field{"PrevhashShort", "prevhash", "\"00ff\""},
		bad_field{"PrevhashNotHex", "prevhash",
			  "\"zz16b6f85af6e2198f44ae2a6de67f78487ae5611b77c6c0440b921e00000000\""},
		bad_field{"VersionLong", "version", "\"2000000000\""},
		bad_field{"NbitsMissing", "nbits", nullptr},
		bad_field{"NtimeNumber", "ntime", "1347323577"},
		bad_field{"Coinbase1OddLength", "coinb1", "\"abc\""},
		bad_field{"BranchShort", "merkle_branch", "[\"00\"]"},
		bad_field{"BranchNotString", "merkle_branch", "[5]"},
		bad_field{"BranchesNotArray", "merkle_branch", "\"00\""}),
	[](const ::testing::TestParamInfo<bad_field> &info) {
		// The name becomes part of the test's name, where gtest takes only letters, digits and
		// underscores and needs each one to be unique in the suite.
		return std::string(info.param.name);
	});

struct diff_case {
	const char *name;
	const char *params;
	bool handled;
	double diff_after;
};

class Difficulty : public Methods, public ::testing::WithParamInterface<diff_case>
{
};

TEST_P(Difficulty, OnlyAFinitePositiveNumberChangesIt)
{
	const diff_case &c = GetParam();
	std::string line = std::string("{\"id\": null, \"method\": \"mining.set_difficulty\", "
				       "\"params\": ") +
			   c.params + "}";
	EXPECT_EQ(method(line), c.handled);
	EXPECT_EQ(pool->job.diff, c.diff_after);
}

INSTANTIATE_TEST_SUITE_P(
	Values, Difficulty,
	::testing::Values(
		diff_case{"Whole", "[1024]", true, 1024}, diff_case{"Half", "[0.5]", true, 0.5},
		diff_case{"WholeBeyondInt", "[4294967296]", true, 4294967296.0},
		diff_case{"HugeFraction", "[999999999999999999999999990.5]", true,
			  999999999999999999999999990.5},
		diff_case{"Huge", "[1e300]", true, 1e300},
		diff_case{"Tiny", "[1e-300]", true, 1e-300},
		diff_case{"BeyondADouble", "[1e400]", false, 1.0},
		diff_case{"NotANumber", "[NaN]", false, 1.0},
		diff_case{"NegativeTiny", "[-1e-300]", false, 1.0},
		diff_case{"Zero", "[0]", false, 1.0}, diff_case{"Negative", "[-8]", false, 1.0},
		diff_case{"Text", "[\"64\"]", false, 1.0}, diff_case{"Missing", "[]", false, 1.0}),
	[](const ::testing::TestParamInfo<diff_case> &info) {
		return std::string(info.param.name);
	});

// Work built after each difficulty: its share target is the difficulty-1
// target over the pool's difficulty, its work difficulty that difficulty,
// and the share line shows it in the suffixed form.
TEST_F(Methods, TheShareTargetAndWorkDifficultyFollowThePoolDifficulty)
{
	struct target_case {
		const char *diff;
		double value;
		std::string target;
		const char *shown;
	} cases[] = {
		{"0.5", 0.5, std::string(52, '0') + "feff01" + std::string(6, '0'), "/0"},
		{"1", 1, std::string(52, '0') + "ffff" + std::string(8, '0'), "/1"},
		{"1024", 1024, std::string(40, '0') + "00000000c0ff3f00" + std::string(8, '0'),
		 "/1.02K"},
		{"4294967296", 4294967296.0,
		 std::string(40, '0') + "0000ffff00000000" + std::string(8, '0'), "/4.29G"},
		{"1e300", 1e300, std::string(64, '0'), "/18.4E"},
		{"1e-300", 1e-300, std::string(64, 'f'), "/0"},
	};
	ASSERT_TRUE(method(notify_line(fixture_job("a"), "a1")));
	for (const target_case &c : cases) {
		SCOPED_TRACE(c.diff);
		ASSERT_TRUE(method(std::string("{\"id\": null, \"method\": "
					       "\"mining.set_difficulty\", \"params\": [") +
				   c.diff + "]}"));
		struct work *work = make_work();
		ASSERT_TRUE(gen_stratum_work(pool, work));
		char *hex = bin2hex(work->target, 32);
		EXPECT_EQ(hex, c.target);
		free(hex);
		EXPECT_EQ(work->stratum_diff, c.value);
		EXPECT_EQ(work->work_diff, c.value);
		work->share_diff = 1;
		EXPECT_EQ(share_text(work).substr(8), std::string(" Diff 1") + c.shown);
		free_work(work);
	}
}

TEST_F(Methods, MessagesAndVersionRequestsThatCannotBeHandled)
{
	EXPECT_TRUE(method("{\"id\": null, \"method\": \"client.show_message\", \"params\": "
			   "[\"hello \\u001b[2J\"]}"));
	EXPECT_FALSE(
		method("{\"id\": null, \"method\": \"client.show_message\", \"params\": [5]}"));
	// Without an id there is nothing to answer; without a session nothing is sent.
	EXPECT_FALSE(method("{\"id\": 0, \"method\": \"client.get_version\", \"params\": []}"));
	EXPECT_FALSE(method("{\"id\": 5, \"method\": \"client.get_version\", \"params\": []}"));
	EXPECT_FALSE(method("not json"));
	EXPECT_FALSE(method("{\"id\": 3, \"result\": true, \"error\": null}"));
	// The newline survives while the escape and the carriage return each become one '?'.
	EXPECT_EQ(printable_text("a\x1b[2Jb\rc\nd"), "a?[2Jb?c\nd");
	EXPECT_EQ(stratum_error_text(nullptr), "(unknown reason)");
	json_t *null_err = json_null();
	EXPECT_EQ(stratum_error_text(null_err), "(unknown reason)");
	json_decref(null_err);
	json_t *text_err = json_string("bad\x07");
	// A string error is shown as JSON text, with its quotes, so the bell character appears as an
	// escape.
	EXPECT_EQ(stratum_error_text(text_err), "\"bad\\u0007\"");
	json_decref(text_err);
}

TEST_F(Methods, WorkFromACommittedJobIsSolvedByItsKnownNonce)
{
	ASSERT_TRUE(method(notify_line(fixture_job("a"), "a1")));
	json_t *solutions = json_object_get(fixture_job("a"), "solutions");
	json_t *sol = json_array_get(json_object_get(solutions, "01000000"), 0);
	// The jansson getters pass null along, so a missing file, job or solution all end up here.
	ASSERT_NE(sol, nullptr);
	uint32_t hint = (uint32_t)json_integer_value(json_object_get(sol, "hint"));

	// Must follow the notify, whose clean flag resets the counter. Counter 1 in four little-endian
	// bytes gives "01000000", the key of the solution chosen above.
	pool->nonce2_counter = 1;
	struct work *work = make_work();
	ASSERT_TRUE(gen_stratum_work(pool, work));
	EXPECT_STREQ(work->nonce2, "01000000");
	EXPECT_STREQ(work->job_id, "a1");
	EXPECT_STREQ(work->nonce1, "08000002");
	EXPECT_TRUE(work->stratum);
	EXPECT_EQ(pool->nonce2_counter, 2u);

	// The chips' nonce goes into the data as the engine stores it.
	memcpy(work->data + WORK_NONCE_OFFSET, &hint, sizeof(hint));
	unsigned char header[80], hash[32];
	// Reverses the bytes within each 4-byte word before hashing: header[0] takes data[3] and
	// header[3] takes data[0].
	for (int i = 0; i < 80; i += 4)
		for (int j = 0; j < 4; j++)
			header[i + j] = work->data[i + 3 - j];
	gen_hash(header, hash, 80);
	// The hash counts as a little-endian number, so its last four bytes are the highest; all zero
	// means at least 32 leading zero bits.
	EXPECT_EQ(hash[28] | hash[29] | hash[30] | hash[31], 0);
	char nonce_text[9];
	// Reads the nonce from data in its stored order, not from the swapped header.
	snprintf(nonce_text, sizeof(nonce_text), "%02x%02x%02x%02x", work->data[76], work->data[77],
		 work->data[78], work->data[79]);
	EXPECT_STREQ(nonce_text, json_string_value(json_object_get(sol, "nonce")));
	free_work(work);
}

// The receive thread stores each new job while the scheduler builds work
// from the stored one: every work is of one job, never of two halves.
TEST_F(Methods, WorkBuiltWhileJobsArriveIsAlwaysOfOneWholeJob)
{
	const std::string lines[2] = {notify_line(fixture_job("a"), "a1"),
				      notify_line(fixture_job("b"), "b1")};
	const std::string prevhash[2] = {
		json_string_value(json_object_get(fixture_job("a"), "prevhash")),
		json_string_value(json_object_get(fixture_job("b"), "prevhash"))};
	ASSERT_TRUE(method(lines[0]));
	const int rounds = 2000;

	std::thread receiver([&] {
		for (int i = 1; i <= rounds; i++)
			method(lines[i % 2]);
	});
	int torn = 0;
	for (int i = 0; i < rounds; i++) {
		struct work *work = make_work();
		if (gen_stratum_work(pool, work)) {
			int job = work->job_id[0] == 'b';
			char *hex = bin2hex(work->data + 4, 32);
			torn += prevhash[job] != hex;
			free(hex);
		}
		free_work(work);
	}
	receiver.join();
	EXPECT_EQ(torn, 0);
}

// The receive thread replaces the job (and frees the old job id) while the
// scheduler and the mining threads ask whether their work is stale: the
// check reads the job id under the session lock, which the sanitizer build
// sees if it ever reads without.
TEST_F(Methods, TheStaleCheckReadsTheJobWhileANewOneIsStored)
{
	const std::string lines[2] = {notify_line(fixture_job("a"), "a1"),
				      notify_line(fixture_job("b"), "b1")};
	ASSERT_TRUE(method(lines[0]));
	pool->stratum_active = true;
	struct work *work = make_work();
	ASSERT_TRUE(gen_stratum_work(pool, work));
	const int rounds = 2000;

	std::thread receiver([&] {
		for (int i = 1; i <= rounds; i++)
			method(lines[i % 2]);
	});
	for (int i = 0; i < rounds; i++)
		stratum_protocol.work_stale(work);
	receiver.join();
	// The last round stored a1 again, the work's own job.
	EXPECT_FALSE(stratum_protocol.work_stale(work));
	ASSERT_TRUE(method(lines[1]));
	EXPECT_TRUE(stratum_protocol.work_stale(work));
	free_work(work);
}

TEST_F(Methods, Extranonce2OfEachSizeIsTheCounterLittleEndian)
{
	ASSERT_TRUE(method(notify_line(fixture_job("a"), "a1")));
	for (auto [size, want] :
	     {std::pair<int, const char *>{4, "01000000"}, {8, "0100000000000000"}, {2, "0100"}}) {
		pool->n2size = size;
		// Set again on each pass because gen_stratum_work advances the counter; otherwise the
		// second size would start from 2.
		pool->nonce2_counter = 1;
		struct work *work = make_work();
		ASSERT_TRUE(gen_stratum_work(pool, work));
		EXPECT_STREQ(work->nonce2, want);
		free_work(work);
	}
}

} // namespace
