// The nonce check and share results: hardware errors, the target test, best
// share and found blocks, stale shares, the hand-offs for submission, the
// console lines and share-log lines of each verdict, rejecting pools and the
// share quota.
#include "mainroad_fixture.h"

#include <jansson.h>
#include <string.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "engine/run/globals.h"
#include "engine/mining/shares.h"
#include "engine/mining/sharelog.h"
#include "engine/work/staging.h"
#include "support/logging.h"
#include "support/util.h"
#include "tests/support/child_process.h"

namespace mainroad
{
namespace
{

// Empty parts are kept: "a,,b" gives three parts, a text that ends in the separator gives an empty
// last one, and an empty text gives a single empty part. The field counts and the test of an empty
// URL field rely on this.
std::vector<std::string> split(const std::string &text, char sep)
{
	std::vector<std::string> parts;
	size_t start = 0, at;
	while ((at = text.find(sep, start)) != std::string::npos) {
		parts.push_back(text.substr(start, at - start));
		start = at + 1;
	}
	parts.push_back(text.substr(start));
	return parts;
}

// Tests enter the code at one of two points. submit_nonce takes a nonce through hashing, the
// target test and the hand-off; verdict skips all that and gives share_result a ready-made reply,
// so counters, console and share log can be checked without a network.
class SharesTest : public MainroadTest
{
protected:
	// A pool's work (not benchmark work) holding the benchmark block.
	struct work *pool_work()
	{
		// Starting from the benchmark block keeps benchmark_nonce valid. The two fields changed
		// below stop the share from being accepted on the spot, so it goes on to the stale check
		// and the hand-off. The caller frees the item.
		struct work *work = benchmark_work();
		work->origin_mode = 'P';
		work->mandatory = false;
		return work;
	}

	// The verdict of a pool, given as its JSON reply, on a found share.
	void verdict(const char *reply, struct work *work, bool resubmit = false,
		     const char *worktime = "")
	{
		// json_object_get lends its references and gives null for a key that is absent, so a reply
		// without "result" or "error" can be passed on, and the one json_decref releases
		// everything. A reply that doesn't parse fails the assertion, which returns from this
		// helper only, not from the calling test.
		json_error_t error;
		json_t *val = json_loads(reply, 0, &error);
		ASSERT_NE(val, nullptr) << reply;
		share_result(val, json_object_get(val, "result"), json_object_get(val, "error"),
			     work, "SHARE", resubmit, worktime);
		json_decref(val);
	}

	std::vector<std::string> share_log_lines()
	{
		// An empty log splits into one empty part, which is then dropped, so it counts as no lines
		// at all.
		std::vector<std::string> lines = split(share_log_text(), '\n');
		lines.pop_back(); // after the last line break
		return lines;
	}
};

TEST_F(SharesTest, BenchmarkNonceIsADifficultyOneShare)
{
	open_share_log();
	struct work *work = benchmark_work();
	// The return value says that the nonce is valid. The target test has its own outcome, seen in
	// the counters and the log.
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_EQ(work->share_diff, 1u);
	EXPECT_EQ(total_diff1, 1);
	EXPECT_EQ(fake->dev.diff1, 1);
	EXPECT_EQ(pool->diff1, 1);
	EXPECT_EQ(hw_errors, 0);
	EXPECT_NE(fake->dev.last_valid_work, 0);
	EXPECT_STREQ(best_share, "1");
	EXPECT_TRUE(log->contains("New best share: 1"));

	// Never submitted anywhere, counted as accepted on the spot.
	EXPECT_EQ(total_accepted, 1);
	EXPECT_EQ(fake->dev.accepted, 1);
	EXPECT_EQ(pool->accepted, 1);
	EXPECT_TRUE(log->contains("Accepted f165c394 Diff 1/1 FAKE 0 "));
	EXPECT_FALSE(log->contains("Pushing submit work"));
	std::vector<std::string> lines = share_log_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(split(lines[0], ',')[1], "accept");
	free_work(work);
}

TEST_F(SharesTest, BenchmarkSharesStayAwayFromRealPools)
{
	// This pool gets a working send queue, so a share handed over by mistake would be found in it
	// and not lost unnoticed.
	struct pool *real = add_test_pool("stratum+tcp://pool.example:3333");
	real->has_stratum = true;
	real->stratum_q = tq_new();
	struct work *work = benchmark_work();
	work->pool = real;
	work->stratum = true;
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	// The deadline is the start of the current second and so already past: the pop on an empty
	// queue gives null instead of holding up the test.
	struct timespec now = {time(nullptr), 0};
	EXPECT_EQ(tq_pop(real->stratum_q, &now), nullptr) << "nothing may go to the pool";
	EXPECT_EQ(total_accepted, 1);
	free_work(work);
}

// An invalid nonce is counted as a hardware error and as nothing else, even
// where the network difficulty is so low that any hash would be a block.
TEST_F(SharesTest, OtherNoncesAreHardwareErrors)
{
	current_diff = 1.0;
	int expected = 0;
	// The values next to the good nonce show that a miss by one is as invalid as a far-off one.
	// Each nonce gets fresh work, so a block flag left by one round can't be mistaken for the
	// result of the next.
	for (uint32_t nonce : {0u, 1u, benchmark_nonce - 1, benchmark_nonce + 1}) {
		struct work *work = benchmark_work();
		EXPECT_FALSE(submit_nonce(&fake->thr, work, nonce)) << nonce;
		// The global, device and thread counts must move together, one step a round, and all end
		// at 4.
		expected++;
		EXPECT_EQ(hw_errors, expected) << nonce;
		EXPECT_EQ(fake->dev.hw_errors, expected) << nonce;
		EXPECT_EQ(fake->hw_errors, expected) << nonce;
		EXPECT_FALSE(work->block) << nonce;
		free_work(work);
	}
	EXPECT_EQ(log->count("FAKE0: invalid nonce - HW error"), expected);
	EXPECT_EQ(total_diff1, 0) << "no work done";
	EXPECT_EQ(fake->dev.diff1, 0);
	EXPECT_EQ(pool->diff1, 0);
	EXPECT_EQ(best_diff, 0u);
	EXPECT_STREQ(best_share, "0");
	EXPECT_EQ(pool->best_diff, 0u);
	EXPECT_EQ(found_blocks, 0);
	EXPECT_EQ(pool->solved, 0);
	EXPECT_EQ(fake->dev.last_valid_work, 0);
	EXPECT_FALSE(log->contains("Found block"));
	EXPECT_FALSE(log->contains("New best share"));
	EXPECT_EQ(total_accepted, 0);
}

TEST_F(SharesTest, TargetTestAtItsBoundary)
{
	// This first submission is there to fill in work->hash, which is then copied so that later
	// submissions can't change the value the targets are built from.
	struct work *work = benchmark_work();
	// The benchmark share's own hash as the target: it passes.
	ASSERT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	unsigned char hash[32];
	memcpy(hash, work->hash, sizeof(hash));
	ASSERT_EQ(total_accepted, 1);

	memcpy(work->target, hash, sizeof(hash));
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_EQ(total_accepted, 2);
	EXPECT_FALSE(log->contains("Share below target"));

	// One less: the hash is above its target.
	memcpy(work->target, hash, sizeof(hash));
	// Byte 0 is the lowest byte of the target, so this is the smallest possible step down. It
	// needs a hash whose first byte isn't 0, since 0 would wrap to 255 and raise the target
	// instead.
	work->target[0]--;
	// The call still returns true, because the nonce is valid. Only the accepted count, which
	// stays at 2, and the log line show that the share went no further.
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_EQ(total_accepted, 2);
	EXPECT_TRUE(log->contains("Share below target"));
	EXPECT_EQ(hw_errors, 0);
	free_work(work);
}

TEST_F(SharesTest, DifficultyOneShareBelowAHarderTarget)
{
	struct work *work = benchmark_work();
	// Twice the difficulty means half the target, which a share of difficulty 1 misses. The
	// hashing was still done, so total_diff1 counts it although nothing is accepted.
	set_target(work->target, 2.0);
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_TRUE(log->contains("Share below target"));
	EXPECT_EQ(total_accepted, 0);
	EXPECT_EQ(total_diff1, 1);
	free_work(work);
}

TEST_F(SharesTest, FoundBlockIsAcceptedAndRestartsWork)
{
	// The share has difficulty 1, which is just enough for a network difficulty of 1.0, so the
	// same nonce now makes a block.
	current_diff = 1.0;
	struct work *work = benchmark_work();
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_TRUE(work->block);
	EXPECT_EQ(found_blocks, 1);
	EXPECT_EQ(pool->solved, 1);
	EXPECT_TRUE(log->contains("Found block for pool 0!"));
	EXPECT_TRUE(log->contains("Diff 1/1 BLOCK! FAKE 0"));
	EXPECT_TRUE(fake->thr.work_restart) << "an accepted block restarts the mining threads";
	free_work(work);
}

TEST_F(SharesTest, NoBlockBeforeTheNetworkDifficultyIsKnown)
{
	// Unlike in the test above, current_diff is not set here. The same share of difficulty 1 is
	// then an ordinary one.
	struct work *work = benchmark_work();
	EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_FALSE(work->block);
	EXPECT_EQ(found_blocks, 0);
	free_work(work);
}

TEST_F(SharesTest, StaleShares)
{
	open_share_log();
	struct {
		const char *name;
		bool submit_stale, submit_old;
		const char *notice;
		bool dropped;
	} cases[] = {
		{"user asks", true, false,
		 "Pool 0 stale share detected, submitting as user requested", false},
		{"pool asks", false, true,
		 "Pool 0 stale share detected, submitting as pool requested", false},
		{"nobody asks", false, false, "Pool 0 stale share detected, discarding", true},
	};
	// A share that is submitted goes to a submit thread of its own. Here it
	// meets a closed port and, with "--lowmem", is given up at once; the
	// test waits for that, so no thread outlives the test's records.
	free(pool->rpc_url);
	pool->rpc_url = strdup("http://127.0.0.1:1");
	opt_lowmem = true;
	for (const auto &c : cases) {
		opt_submit_stale = c.submit_stale;
		pool->submit_old = c.submit_old;
		struct work *work = pool_work();
		work->work_block = work_block - 1;
		log_capture capture;
		EXPECT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce)) << c.name;
		EXPECT_TRUE(capture.contains(c.notice)) << c.name;
		EXPECT_EQ(capture.contains("Pushing submit work to work thread"), !c.dropped)
			<< c.name;
		if (!c.dropped) {
			EXPECT_TRUE(capture.wait_for(
				"share being discarded to minimise memory cache", 10000))
				<< c.name;
			pool->submit_fail = false;
		}
		free_work(work);
	}
	opt_lowmem = false;
	// The one dropped here and the two given up by their submit threads.
	EXPECT_EQ(total_stale, 3);
	EXPECT_EQ(pool->stale_shares, 3u);
	EXPECT_EQ(total_diff_stale, 3.0);
	std::vector<std::string> lines = share_log_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(split(lines[0], ',')[1], "discard");
}

TEST_F(SharesTest, StratumSharesGoToThePoolsSendQueue)
{
	pool->stratum_q = tq_new();
	struct work *work = pool_work();
	work->stratum = true;
	ASSERT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_TRUE(log->contains("Pushing pool 0 work to stratum queue"));
	struct timespec now = {time(nullptr), 0};
	struct work *copy = (struct work *)tq_pop(pool->stratum_q, &now);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, work);
	EXPECT_NE(copy->id, work->id);
	EXPECT_EQ(memcmp(copy->data, work->data, sizeof(work->data)), 0);
	EXPECT_NE(copy->work_found_tv.tv_sec, 0);
	free_work(copy);

	tq_freeze(pool->stratum_q);
	ASSERT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_EQ(log->count("Discarding work from removed pool"), 1);

	// A pool whose send queue is gone counts as one whose queue is frozen.
	tq_free(pool->stratum_q);
	pool->stratum_q = nullptr;
	ASSERT_TRUE(submit_nonce(&fake->thr, work, benchmark_nonce));
	EXPECT_EQ(log->count("Discarding work from removed pool"), 2);
	// Found all the same: each is counted once, as stale.
	EXPECT_EQ(total_accepted + total_rejected, 0);
	EXPECT_EQ(total_stale, 2);
	EXPECT_EQ(pool->stale_shares, 2u);
	free_work(work);
}

TEST_F(SharesTest, VerdictsOnConsoleAndInTheShareLog)
{
	// The kind decides where a reason is read from: "reject-reason" for GETWORK, the second
	// element of the error array for STRATUM, the result text itself for GBT. For GBT a null
	// result means accepted, whereas a missing result for GETWORK means rejected.
	enum work_kind {
		GETWORK,
		STRATUM,
		GBT
	};
	// The console names the pool only when there is more than one. The two cuts count differently:
	// a "reject-reason" keeps 28 characters of text, while the stratum limit of 30 includes the
	// leading space and bracket, so "Low difficulty share of 0.5 given" keeps 28 characters up to
	// the space after "0.5" and loses its closing bracket. Stratum reasons appear on the console
	// but not in the share log, which says just "reject".
	struct {
		const char *name;
		int pools;
		work_kind kind;
		const char *reply;
		bool resubmit;
		const char *console;
		const char *disposition;
	} cases[] = {
		{"accepted, one pool", 1, GETWORK, "{\"result\": true}", false,
		 "Accepted SHARE FAKE 3  <-wt", "accept"},
		{"accepted, two pools", 2, GETWORK, "{\"result\": true}", false,
		 "Accepted SHARE FAKE 3 pool 0  <-wt", "accept"},
		{"accepted on resubmit", 1, GETWORK, "{\"result\": true}", true,
		 "Accepted SHARE FAKE 3 (resubmit) <-wt", "accept"},
		{"rejected, no reason, two pools", 2, GETWORK, "{\"result\": false}", false,
		 "Rejected SHARE FAKE 3 pool 0  <-wt", "reject"},
		{"rejected with reason", 1, GETWORK,
		 "{\"result\": false, \"reject-reason\": \"duplicate!\"}", false,
		 "Rejected SHARE FAKE 3  (duplicate!)  <-wt", "reject:duplicate!"},
		{"long reason cut to 28", 1, GETWORK,
		 "{\"result\": false, \"reject-reason\": \"0123456789012345678901234567890123456789\"}",
		 false, "Rejected SHARE FAKE 3  (0123456789012345678901234567)  <-wt",
		 "reject:0123456789012345678901234567"},
		{"reason that is no text", 1, GETWORK, "{\"result\": false, \"reject-reason\": 7}",
		 false, "Rejected SHARE FAKE 3   <-wt", "reject"},
		{"result missing", 1, GETWORK, "{\"error\": null}", false, "Rejected SHARE FAKE 3 ",
		 "reject"},
		{"stratum error text", 1, STRATUM,
		 "{\"result\": null, \"error\": [21, \"Job not found\", null]}", false,
		 "Rejected SHARE FAKE 3  (Job not found)  <-wt", "reject"},
		{"stratum error text cut to 30", 1, STRATUM,
		 "{\"result\": false, \"error\": [23, \"Low difficulty share of 0.5 given\", null]}",
		 false, "Rejected SHARE FAKE 3  (Low difficulty share of 0.5   <-wt", "reject"},
		{"template null", 1, GBT, "{\"result\": null}", false,
		 "Accepted SHARE FAKE 3  <-wt", "accept"},
		{"template true", 1, GBT, "{\"result\": true}", false,
		 "Accepted SHARE FAKE 3  <-wt", "accept"},
		{"template text", 1, GBT, "{\"result\": \"bad-txns\"}", false,
		 "Rejected SHARE FAKE 3  (bad-txns)  <-wt", "reject:bad-txns"},
		{"template false", 1, GBT, "{\"result\": false}", false,
		 "Rejected SHARE FAKE 3   <-wt", "reject"},
	};
	struct pool *second = add_test_pool("http://second.example:8332");
	// Device and thread numbers differ, so the two fields cannot trade places.
	fake->dev.device_id = 3;
	for (const auto &c : cases) {
		// The count is set by hand to choose the console form. Both pools stay registered
		// throughout.
		total_pools = c.pools;
		// Opening the log anew for each case is what allows the check for exactly one line below.
		open_share_log();
		struct work *work = pool_work();
		// GETWORK leaves both flags false; no case sets the two together.
		work->stratum = c.kind == STRATUM;
		work->gbt = c.kind == GBT;
		// verdict bypasses submit_nonce, so the time of the find has to be set here. Its seconds
		// are the first field of the log line.
		qxtime(&work->work_found_tv);
		log_capture capture;
		verdict(c.reply, work, c.resubmit, " <-wt");
		EXPECT_TRUE(capture.contains(c.console)) << c.name << "\n" << capture.text();

		std::vector<std::string> lines = share_log_lines();
		ASSERT_EQ(lines.size(), 1u) << c.name;
		std::vector<std::string> fields = split(lines[0], ',');
		// The line is comma-separated without quoting, so a stray comma in any field would show up
		// as a ninth part.
		ASSERT_EQ(fields.size(), 8u) << c.name;
		EXPECT_EQ(fields[0], std::to_string(work->work_found_tv.tv_sec)) << c.name;
		EXPECT_EQ(fields[1], c.disposition) << c.name;
		// Each byte gives two digits, so these are 64, 64 and 256 characters long. bin2hex returns
		// heap strings, which are freed below.
		char *target = bin2hex(work->target, 32), *hash = bin2hex(work->hash, 32),
		     *data = bin2hex(work->data, 128);
		EXPECT_EQ(fields[2], target) << c.name;
		EXPECT_EQ(fields[3], "http://pool.example:8332") << c.name;
		EXPECT_EQ(fields[4], "FAKE3") << c.name;
		EXPECT_EQ(fields[5], "0") << c.name;
		EXPECT_EQ(fields[6], hash) << c.name;
		EXPECT_EQ(fields[7], data) << c.name;
		free(target);
		free(hash);
		free(data);
		fclose(sharelog_file);
		// The pointer is cleared along with the close, so nothing can write to the closed file
		// before the next case opens its own.
		sharelog_file = nullptr;
		free_work(work);
	}
	// The last case leaves the count at 1. It goes back to 2 to match the pools that exist.
	total_pools = 2;
	(void)second;
}

TEST_F(SharesTest, VerdictCounters)
{
	struct work *work = pool_work();
	// The difficulty totals add the work's difficulty for each verdict, not 1: one accept gives 4
	// and two rejects give 8. share_result leaves the item with the caller, so one item can be
	// judged three times.
	work->work_diff = 4;
	verdict("{\"result\": true}", work);
	verdict("{\"result\": false}", work);
	verdict("{\"result\": false}", work);
	EXPECT_EQ(total_accepted, 1);
	EXPECT_EQ(total_rejected, 2);
	EXPECT_EQ(fake->dev.accepted, 1);
	EXPECT_EQ(fake->dev.rejected, 2);
	EXPECT_EQ(pool->accepted, 1);
	EXPECT_EQ(pool->rejected, 2);
	// The accept came first, so both rejects belong to one unbroken run.
	EXPECT_EQ(pool->seq_rejects, 2);
	EXPECT_EQ(total_diff_accepted, 4);
	EXPECT_EQ(total_diff_rejected, 8);
	EXPECT_EQ(pool->last_share_diff, 4);
	EXPECT_EQ(fake->dev.last_share_pool, 0);
	EXPECT_NE(pool->last_share_time, 0);
	free_work(work);
}

TEST_F(SharesTest, PoolReasonsCannotForgeLines)
{
	open_share_log();
	struct work *work = pool_work();
	// The JSON parser turns the escapes into real control characters. Each of them, and each
	// comma, becomes one space: the carriage return, the bytes 1 and 127 and the comma give the
	// four spaces before "x". Replacing them one for one, without merging, is what the expected
	// text fixes.
	verdict("{\"result\": false, \"reject-reason\": \"a,b\\nforged line\\r\\u0001\\u007f,x\"}",
		work);
	EXPECT_TRUE(log->contains("Rejected SHARE FAKE 0  (a b forged line    x) "));
	std::vector<std::string> lines = share_log_lines();
	ASSERT_EQ(lines.size(), 1u);
	std::vector<std::string> fields = split(lines[0], ',');
	// Two commas came in with the reason, yet the line still has its eight fields, and no second
	// line was started.
	ASSERT_EQ(fields.size(), 8u);
	EXPECT_EQ(fields[1], "reject:a b forged line    x");

	work->stratum = true;
	// The stratum path reads its reason from another place and needs the same cleaning. The comma,
	// the space after it and the escape character give three spaces before "[2J", so a terminal
	// sees plain text.
	verdict("{\"result\": false, \"error\": [20, \"bad\\nnews, \\u001b[2J\"]}", work);
	EXPECT_TRUE(log->contains("Rejected SHARE FAKE 0  (bad news   [2J) "));
	free_work(work);
}

TEST_F(SharesTest, QuietStillLogsRejectedShares)
{
	open_share_log();
	// Quiet mode silences the console lines of both verdicts; the share log is written regardless.
	opt_quiet = true;
	struct work *work = pool_work();
	verdict("{\"result\": false, \"reject-reason\": \"stale\"}", work);
	verdict("{\"result\": true}", work);
	EXPECT_FALSE(log->contains("Rejected"));
	EXPECT_FALSE(log->contains("Accepted"));
	std::vector<std::string> lines = share_log_lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(split(lines[0], ',')[1], "reject:stale");
	EXPECT_EQ(split(lines[1], ',')[1], "accept");
	free_work(work);
}

TEST_F(SharesTest, OverlongShareLogLineIsCutButKeepsItsLineBreak)
{
	open_share_log();
	// The URL alone is 915 characters and the three hex fields add 384, well over the limit. Each
	// line is cut to 1022 characters plus its line break, 1023 in all.
	std::string url = "http://" + std::string(900, 'p') + ".example";
	free(pool->rpc_url);
	pool->rpc_url = strdup(url.c_str());
	struct work *work = pool_work();
	verdict("{\"result\": true}", work);
	// A second line shows that the cut one was properly ended: its own break falls at 1023 + 1022
	// = 2045.
	verdict("{\"result\": true}", work);
	std::string text = share_log_text();
	ASSERT_EQ(text.size(), 2 * 1023u);
	EXPECT_EQ(text[1022], '\n');
	EXPECT_EQ(text[2045], '\n');
	EXPECT_EQ(text.find('\n'), 1022u);
	free_work(work);
}

// A pool that was never given a URL writes an empty field, never "(null)".
TEST_F(SharesTest, PoolWithoutUrlLeavesItsFieldEmpty)
{
	open_share_log();
	free(pool->rpc_url);
	// The name is missing altogether here, not empty. The field must still be written, or the
	// later ones would move up and the count of eight would fail.
	pool->rpc_url = nullptr;
	struct work *work = pool_work();
	verdict("{\"result\": true}", work);
	std::vector<std::string> lines = share_log_lines();
	ASSERT_EQ(lines.size(), 1u);
	std::vector<std::string> fields = split(lines[0], ',');
	ASSERT_EQ(fields.size(), 8u) << lines[0];
	EXPECT_EQ(fields[3], "");
	free_work(work);
}

TEST_F(SharesTest, NoShareLogNoLine)
{
	struct work *work = pool_work();
	// This calls sharelog directly with no log opened, which must return without writing or
	// complaining.
	sharelog("accept", work);
	EXPECT_FALSE(log->contains("sharelog"));
	free_work(work);
}

// The fixture for the rule that sets a pool aside after too many rejects in a row. It needs a
// second pool, since the last enabled one is kept, and opt_disable_pool, which turns the rule on.
class RejectingPoolTest : public SharesTest
{
protected:
	void SetUp() override
	{
		SharesTest::SetUp();
		add_test_pool("http://backup.example:8332");
		opt_disable_pool = true;
	}

	void reject(int times, struct work *work)
	{
		// The same item is judged each time, so a flag set on it, such as stale, holds for the
		// whole run.
		for (int i = 0; i < times; i++)
			verdict("{\"result\": false}", work);
	}
};

TEST_F(RejectingPoolTest, EleventhRejectInARowSetsThePoolAside)
{
	// With nothing accepted the rate is 0, and the allowance is its floor of ten rejects. The
	// eleventh goes over it.
	total_secs = 100;
	struct work *work = pool_work();
	reject(10, work);
	EXPECT_EQ(pool->enabled, POOL_ENABLED);
	reject(1, work);
	EXPECT_TRUE(log->contains("Pool 0 rejected 11 sequential shares, disabling!"));
	EXPECT_EQ(pool->enabled, POOL_REJECTING);
	EXPECT_EQ(enabled_pools, 1);
	// The run is reset when the pool is set aside, so it doesn't come back already over the limit.
	EXPECT_EQ(pool->seq_rejects, 0);

	// A single accepted share is enough to bring the pool back, and enabled_pools must follow each
	// change: 2, then 1, then 2.
	verdict("{\"result\": true}", work);
	EXPECT_TRUE(log->contains("Rejecting pool 0 now accepting shares, re-enabling!"));
	EXPECT_EQ(pool->enabled, POOL_ENABLED);
	EXPECT_EQ(enabled_pools, 2);
	free_work(work);
}

TEST_F(RejectingPoolTest, ZeroRunTimeIsGuarded)
{
	// The accept rate is a count divided by the run time, so a time of 0 needs care. The floor of
	// ten still applies.
	total_secs = 0;
	struct work *work = pool_work();
	reject(11, work);
	EXPECT_EQ(pool->enabled, POOL_REJECTING);
	free_work(work);
}

TEST_F(RejectingPoolTest, NotWhenSharesAreAcceptedFastEnough)
{
	total_secs = 60;
	total_accepted = 10; // 10 a minute: 30 rejects in a row are allowed
	struct work *work = pool_work();
	reject(30, work);
	EXPECT_EQ(pool->enabled, POOL_ENABLED);
	// Rejects don't change total_accepted, so the allowance stays at 3 times 10 while they come
	// in, and the 31st goes over it.
	reject(1, work);
	EXPECT_EQ(pool->enabled, POOL_REJECTING);
	free_work(work);
}

TEST_F(RejectingPoolTest, NotForStaleSharesNorTheLastPool)
{
	struct work *work = pool_work();
	// Twenty rejects are twice the floor, so only the stale flag can be keeping the pool enabled.
	work->stale = true;
	reject(20, work);
	EXPECT_EQ(pool->enabled, POOL_ENABLED);
	work->stale = false;
	// The count is lowered by hand although two pools are registered. Setting aside the last
	// enabled pool would leave nothing to mine for.
	enabled_pools = 1;
	reject(1, work);
	EXPECT_EQ(pool->enabled, POOL_ENABLED);
	free_work(work);
}

// The quota: the message, then the orderly stop with status 0, once.
class QuotaTest : public SharesTest
{
protected:
	static void prepare_stop()
	{
		// This runs inside the child, before the quota can be reached, so the orderly stop finds
		// zeroed control thread records to work with.
		control_thr =
			(struct thr_info *)calloc(TOTAL_CONTROL_THREADS, sizeof(*control_thr));
		successful_connect = true;
	}
};

TEST_F(QuotaTest, QuotaEndsTheProgram)
{
	// Reaching the quota ends the whole process, so it has to happen in a child; here it would
	// take the test program with it.
	child_process child([this] {
		prepare_stop();
		opt_shares = 3;
		for (int i = 0; i < 3; i++) {
			struct work *work = benchmark_work();
			submit_nonce(&fake->thr, work, benchmark_nonce);
			free_work(work);
		}
		// Status 3 differs from the expected 0, so a quota that fails to stop the program shows up
		// as a wrong exit status.
		_exit(3); // not reached: the quota ends the program
	});
	ASSERT_TRUE(child.started());
	ASSERT_TRUE(child.finish(20000));
	EXPECT_TRUE(child.exited_with(0)) << child.err;
	size_t quota =
		child.err.find("Successfully mined 3 accepted shares as requested and exiting.");
	size_t stop = child.err.find("Shutdown signal received.");
	ASSERT_NE(quota, std::string::npos) << child.err;
	ASSERT_NE(stop, std::string::npos) << child.err;
	EXPECT_LT(quota, stop);
	// A text that isn't found gives npos, the largest value, so this comparison also fails when no
	// accepted line was printed at all.
	EXPECT_LT(child.err.rfind("Accepted f165c394"), quota);
}

TEST_F(QuotaTest, ThreadsReachingTheQuotaTogetherEndItOnce)
{
	child_process child([this] {
		prepare_stop();
		// With a quota of 1, each of the four threads alone brings enough shares, so all of them
		// can find the quota reached at about the same time.
		opt_shares = 1;
		// Detached: the thread that ends the process may be any of them,
		// and the others are done before it.
		for (int i = 0; i < 4; i++)
			std::thread([this] {
				struct work *work = pool_work();
				// This packs {"result": true}. Each thread has its own item and reply, so the
				// threads share only the program's counters and its stop.
				json_t *val = json_pack("{s:b}", "result", 1);
				share_result(val, json_object_get(val, "result"), nullptr, work,
					     "SHARE", false, "");
			}).detach();
		// pause returns after a handled signal, hence the loop. Returning from here could end the
		// child before the quota does.
		for (;;)
			pause(); // the quota ends the process
	});
	ASSERT_TRUE(child.started());
	ASSERT_TRUE(child.finish(20000));
	EXPECT_TRUE(child.exited_with(0)) << child.err;
	std::string message = "Successfully mined 1 accepted shares as requested and exiting.";
	size_t first = child.err.find(message);
	ASSERT_NE(first, std::string::npos) << child.err;
	// The search goes on just past the first match, so a second message from another thread would
	// be found.
	EXPECT_EQ(child.err.find(message, first + 1), std::string::npos) << child.err;
	EXPECT_NE(child.err.find("Shutdown signal received."), std::string::npos);
}

} // namespace
} // namespace mainroad
