// Work records: targets and difficulties, midstate and header hashing,
// ntime rolling, ids, deep copies, clones and discarding.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "engine/work/work.h"
#include "support/util.h"

namespace
{

// Two digits make one byte, so "4e44" gives 0x4e, 0x44. A lone last digit would be dropped, and
// strtoul turns a pair that is not hex into 0 without an error.
std::vector<unsigned char> from_hex(const std::string &hex)
{
	std::vector<unsigned char> bytes(hex.size() / 2);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = (unsigned char)strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16);
	return bytes;
}

// The text from bin2hex is allocated and belongs to the caller, so it is copied into the string
// before being freed.
std::string to_hex(const unsigned char *p, size_t len)
{
	char *hex = bin2hex(p, len);
	std::string text(hex);
	free(hex);
	return text;
}

// The built-in benchmark block as stored header data, with its midstate.
const char benchmark_data[] = "00000001"
			      "2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
			      "928b4c77f5b2e6569627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
			      "4e44f15f"
			      "1a08e1e5"
			      "00000000" WORK_PADDING_HEX;
const char benchmark_midstate[] =
	"867e3aaf3783afa0b5332c28eda9893e0ab64681c2714f345a74890e2b04b316";

// A failed ASSERT here returns only from this helper: the copy is skipped, but the calling test
// goes on.
void load_benchmark(struct work *w)
{
	std::vector<unsigned char> data = from_hex(benchmark_data);
	ASSERT_EQ(data.size(), sizeof(w->data));
	memcpy(w->data, data.data(), data.size());
}

// The buffer starts as 0xaa so that a byte set_target failed to write would show up in the
// comparison.
std::string target_of(double diff)
{
	unsigned char target[32];
	memset(target, 0xaa, sizeof(target));
	set_target(target, diff);
	return to_hex(target, sizeof(target));
}

// Targets are stored with the least significant byte first: the four zero bytes at the end are the
// top 32 bits, and the 28 bytes below them are all ones.
const std::string easiest_target = std::string(56, 'f') + "00000000";

// Difficulty 1 puts 0xffff0000 in bytes 24 to 27, and higher difficulties divide it. For 2 the
// quotient is 0x7fff8000, stored as 0080ff7f; for 65536 it is 0x0000ffff, stored as ffff0000.
TEST(SetTarget, KnownDifficulties)
{
	struct Case {
		double diff;
		std::string target;
	} cases[] = {
		{1.0, std::string(52, '0') + "ffff" + std::string(8, '0')},
		{2.0, std::string(40, '0') +
			      "00000000"
			      "0080ff7f" +
			      std::string(8, '0')},
		{65536.0, std::string(40, '0') +
				  "00000000"
				  "ffff0000" +
				  std::string(8, '0')},
	};
	for (const Case &c : cases)
		EXPECT_EQ(target_of(c.diff), c.target) << "diff " << c.diff;
}

long double target_value(double diff)
{
	unsigned char target[32];
	set_target(target, diff);
	long double value = 0;
	for (int i = 31; i >= 0; i--)
		value = value * 256 + target[i];
	return value;
}

// The difficulty-1 target 0xffff * 2^208 over the difficulty, truncated:
// never above the quotient, and off by no more than the 64 bits of the
// quotient that are kept can miss (at difficulty 2^32 the kept part is
// 0xffff0000, so the loss is below one part in 2^31).
TEST(SetTarget, EveryDifficultyFromAThousandthTo2To32DividesTheDifficultyOneTarget)
{
	const double diffs[] = {0.001, 0.01,         0.1,         0.25,    0.5,        0.75,
				0.9,   0.99998,      0.99999,     1.0,     1.5,        2.0,
				3.0,   7.0,          1000.0,      65536.0, 1234567.89, 2147483647.0,
				3.0e9, 4294967295.0, 4294967296.0};
	const long double diff1 = ldexpl(0xffff, 208);
	long double previous = 0;
	for (double diff : diffs) {
		long double exact = diff1 / diff;
		long double got = target_value(diff);
		EXPECT_LE(got, exact * (1 + 1e-15L)) << "diff " << diff;
		EXPECT_GE(got, exact * (1 - ldexpl(1, -31))) << "diff " << diff;
		if (previous != 0) {
			EXPECT_LE(got, previous) << "diff " << diff;
		}
		previous = got;
	}
}

TEST(SetTarget, BelowDifficultyOneTheTargetPasses2To224)
{
	// 0.5 gives 0xffff * 2^209, 0.25 gives 0xffff * 2^210.
	EXPECT_EQ(target_of(0.5), std::string(52, '0') + "feff01" + std::string(6, '0'));
	EXPECT_EQ(target_of(0.25), std::string(52, '0') + "fcff03" + std::string(6, '0'));
	// Just below 65535/65536 the target is above the 64-bit form's
	// easiest one, which every hash the chips report already meets.
	EXPECT_GT(target_value(0.99998), target_value(65535.0 / 65536.0 + 1e-12));
	EXPECT_NE(target_of(0.99998), easiest_target);
	// Tiny difficulties stop at the easiest target there is.
	for (double diff : {1e-12, 1e-100, 5e-324})
		EXPECT_EQ(target_of(diff), std::string(64, 'f')) << "diff " << diff;
	// No difficulty at all keeps the 64-bit form's easiest target.
	EXPECT_EQ(target_of(0.0), easiest_target);
	EXPECT_EQ(target_of(-1.0), easiest_target);
}

TEST(SetTarget, HugeDifficultiesGiveHardTargetsNotTheEasiest)
{
	// 2^64 (beyond the quotient's 64 bits): 0xffff * 2^144.
	EXPECT_EQ(target_of(18446744073709551616.0),
		  std::string(36, '0') + "ffff" + std::string(24, '0'));
	long double got = target_value(1e30);
	EXPECT_GT(got, 0);
	EXPECT_LT(got, ldexpl(1, 160));
	EXPECT_LE(got, ldexpl(0xffff, 208) / 1e30L * (1 + 1e-15L));
	// Beyond every target the hardest one: nothing meets it.
	for (double diff : {1e80, 1e300, (double)INFINITY})
		EXPECT_EQ(target_of(diff), std::string(64, '0')) << "diff " << diff;
}

class WorkTest : public ::testing::Test
{
protected:
	// The pool record is zeroed for each test because calc_diff keeps its minimum, maximum and
	// counts there.
	void SetUp() override
	{
		memset(&pool_rec, 0, sizeof(pool_rec));
		w = make_work();
		w->pool = &pool_rec;
	}
	void TearDown() override
	{
		free_work(w);
	}

	struct pool pool_rec;
	struct work *w = nullptr;
};

// Difficulty is measured against 2^224. The target for 1.0 is 65535 * 2^208, which gives
// 65536/65535 and not 1. With 28 bytes of 0xff the target is 2^224 - 1, and the quotient rounds to
// exactly 1.0 in a double.
TEST_F(WorkTest, CalcDiffOfTargets)
{
	set_target(w->target, 1.0);
	calc_diff(w, 0);
	EXPECT_DOUBLE_EQ(w->work_diff, 65536.0 / 65535.0);

	memset(w->target, 0xff, 28);
	memset(w->target + 28, 0, 4);
	calc_diff(w, 0);
	EXPECT_DOUBLE_EQ(w->work_diff, 1.0);

	set_target(w->target, 1024.0);
	calc_diff(w, 0);
	EXPECT_DOUBLE_EQ(w->work_diff, 1024.0 * 65536.0 / 65535.0);
}

TEST_F(WorkTest, CalcDiffKnownValueIgnoresTarget)
{
	// A known value other than 0 is taken as it is; 0 asks for the difficulty to be worked out
	// from the target. The 0xff fill would give a different result if it were read.
	memset(w->target, 0xff, sizeof(w->target));
	calc_diff(w, 3);
	EXPECT_EQ(w->work_diff, 3.0);
	EXPECT_EQ(pool_rec.stats.last_diff, 3.0);
}

TEST_F(WorkTest, CalcDiffKeepsPoolMinimumAndMaximum)
{
	// All-zero target: difficulty 1, not a division by zero.
	calc_diff(w, 0);
	EXPECT_EQ(w->work_diff, 1.0);
	// The zeroed minimum counts as not yet set. Compared as a real value, 0 would stay below every
	// difficulty and 1.0 would never be stored.
	EXPECT_EQ(pool_rec.stats.min_diff, 1.0);
	EXPECT_EQ(pool_rec.stats.min_diff_count, 1u);
	EXPECT_EQ(pool_rec.stats.max_diff, 1.0);
	EXPECT_EQ(pool_rec.stats.max_diff_count, 1u);

	calc_diff(w, 0);
	EXPECT_EQ(pool_rec.stats.min_diff_count, 2u);
	EXPECT_EQ(pool_rec.stats.max_diff_count, 2u);

	calc_diff(w, 8);
	EXPECT_EQ(pool_rec.stats.min_diff, 1.0);
	EXPECT_EQ(pool_rec.stats.min_diff_count, 2u);
	// 8 is a new maximum, so its count starts again at 1, while the minimum and its count stay as
	// they were.
	EXPECT_EQ(pool_rec.stats.max_diff, 8.0);
	EXPECT_EQ(pool_rec.stats.max_diff_count, 1u);
	EXPECT_EQ(pool_rec.stats.last_diff, 8.0);

	calc_diff(w, 0);
	EXPECT_EQ(pool_rec.stats.min_diff_count, 3u);
	EXPECT_EQ(pool_rec.stats.last_diff, 1.0);
}

// The midstate is the SHA-256 state after the first 64 bytes of the header, so it does not depend
// on the nonce, which is still zero here.
TEST_F(WorkTest, MidstateOfBenchmarkBlock)
{
	load_benchmark(w);
	calc_midstate(w);
	EXPECT_EQ(to_hex(w->midstate, sizeof(w->midstate)), benchmark_midstate);
}

TEST_F(WorkTest, HeaderHashOfBenchmarkSolution)
{
	load_benchmark(w);
	uint32_t nonce = 0xef8b187d;
	memcpy(w->data + WORK_NONCE_OFFSET, &nonce, sizeof(nonce));

	unsigned char header[WORK_HEADER_LEN];
	// The record holds each 32-bit word with its bytes reversed, and hashing needs them in header
	// order: the stored version 00 00 00 01 becomes 01 00 00 00.
	for (int i = 0; i < WORK_HEADER_LEN; i += 4)
		for (int j = 0; j < 4; j++)
			header[i + j] = w->data[i + 3 - j];
	gen_hash(header, w->hash, sizeof(header));
	// The hash is also least significant byte first, so the zeros at its end are the top 32 bits.
	EXPECT_EQ(to_hex(w->hash, sizeof(w->hash)),
		  "7db0558d6557e65f11e8cbbfffcb93b9db23cb8471b0629094c365f100000000");
}

TEST_F(WorkTest, RollWorkAdvancesNtime)
{
	struct Case {
		const char *before;
		const char *after;
	} cases[] = {
		{"4e44f15f", "4e44f160"},
		{"4e44f1ff", "4e44f200"},
		{"ffffffff", "00000000"},
	};
	for (const Case &c : cases) {
		struct work *r = make_work();
		memcpy(r->data + WORK_NTIME_OFFSET, from_hex(c.before).data(), 4);
		// A value other than 0 makes the reset visible. A new ntime gives a new header, so the
		// nonce search starts again from 0, and the work also takes a new id.
		r->next_nonce = 1234;
		r->roll_time = 60;
		int old_id = r->id;
		int old_local = local_work;

		roll_work(r);
		EXPECT_EQ(to_hex(r->data + WORK_NTIME_OFFSET, 4), c.after);
		EXPECT_EQ(r->rolls, 1);
		EXPECT_EQ(r->next_nonce, 0u);
		EXPECT_EQ(r->roll_time, 60);
		EXPECT_GT(r->id, old_id);
		EXPECT_EQ(local_work, old_local + 1);
		free_work(r);
	}
}

TEST_F(WorkTest, IdsAreTakenInOrder)
{
	struct work *a = make_work();
	struct work *b = make_work();
	EXPECT_EQ(b->id, a->id + 1);
	// total_work holds the next id to hand out, one more than the last id taken.
	EXPECT_EQ(total_work, b->id + 1);
	free_work(a);
	free_work(b);
}

// The texts are allocated because clean_work and free_work free them; string literals could not be
// used here.
void fill_texts(struct work *w)
{
	w->job_id = strdup("job");
	w->nonce2 = strdup("0000000a");
	w->ntime = strdup("4e44f15f");
	w->coinbase = strdup("01000000");
	w->nonce1 = strdup("f8002c90");
}

TEST_F(WorkTest, CleanWorkFreesTextsAndZeroesEverything)
{
	fill_texts(w);
	w->work_diff = 5;
	w->origin_mode = 'S';
	clean_work(w);

	// The comparison covers the whole record, id and pool pointer included. TearDown still calls
	// free_work on it, which works because the text pointers are now null.
	struct work zero;
	memset(&zero, 0, sizeof(zero));
	EXPECT_EQ(memcmp(w, &zero, sizeof(zero)), 0);
}

TEST_F(WorkTest, CopiesOwnTheirTexts)
{
	load_benchmark(w);
	fill_texts(w);
	w->origin_mode = 'S';
	w->work_diff = 16;
	w->mined = true;

	struct work *copy = copy_work(w);
	EXPECT_NE(copy->id, w->id);
	EXPECT_EQ(memcmp(copy->data, w->data, sizeof(w->data)), 0);
	EXPECT_EQ(copy->origin_mode, 'S');
	EXPECT_EQ(copy->work_diff, 16);
	EXPECT_TRUE(copy->mined);
	EXPECT_EQ(copy->pool, &pool_rec);
	// Each text must sit at a different address with equal contents. A shared pointer would be
	// left dangling when the source is cleaned below, and would be freed twice.
	const char *const *texts[] = {&copy->job_id, &copy->nonce2, &copy->ntime, &copy->coinbase,
				      &copy->nonce1};
	const char *const *sources[] = {&w->job_id, &w->nonce2, &w->ntime, &w->coinbase,
					&w->nonce1};
	for (int i = 0; i < 5; i++) {
		EXPECT_NE(*texts[i], *sources[i]);
		EXPECT_STREQ(*texts[i], *sources[i]);
	}

	// The copy outlives the source's texts.
	clean_work(w);
	EXPECT_STREQ(copy->job_id, "job");
	EXPECT_STREQ(copy->nonce1, "f8002c90");
	free_work(copy);
}

TEST_F(WorkTest, CopyIntoKeepsDestinationIdAndLeavesEmptyTextsEmpty)
{
	w->job_id = strdup("only");
	struct work *dst = make_work();
	// The source has no nonce2, so the copy must end with null there and not keep the
	// destination's earlier text.
	dst->nonce2 = strdup("stale text of the destination");
	int dst_id = dst->id;

	__copy_work(dst, w);
	EXPECT_EQ(dst->id, dst_id);
	EXPECT_STREQ(dst->job_id, "only");
	EXPECT_EQ(dst->nonce2, nullptr);
	EXPECT_EQ(dst->coinbase, nullptr);
	free_work(dst);
}

TEST_F(WorkTest, CopyOfTabledWorkIsInNoTable)
{
	struct work *table = nullptr;
	HASH_ADD_INT(table, id, w);

	// uthash keeps its links inside the record, so a plain structure copy would carry them along.
	// The copy would then seem to be in the table, and removing it would damage the source's
	// links.
	struct work *copy = copy_work(w);
	EXPECT_EQ(copy->hh.tbl, nullptr);
	EXPECT_EQ(copy->hh.next, nullptr);
	EXPECT_EQ(HASH_COUNT(table), 1u);
	// The record has to leave the table before it is freed in TearDown, since the table points
	// straight into it.
	HASH_DEL(table, w);
	free_work(copy);
}

TEST_F(WorkTest, CloneIsOneSecondOlder)
{
	w->staged_tv.tv_sec = 1000;
	w->longpoll = true;
	w->mandatory = true;
	w->roll_time = 30;

	struct work *clone = make_clone(w);
	EXPECT_NE(clone->id, w->id);
	// The clone's staging time is set back by one second, 1000 to 999, while the source keeps its
	// own. The longpoll and mandatory marks are not inherited, but roll_time is.
	EXPECT_EQ(clone->staged_tv.tv_sec, 999);
	EXPECT_EQ(w->staged_tv.tv_sec, 1000);
	EXPECT_TRUE(clone->clone);
	EXPECT_FALSE(clone->longpoll);
	EXPECT_FALSE(clone->mandatory);
	EXPECT_EQ(clone->roll_time, 30);
	EXPECT_NE(clone->cloned_tv.tv_sec, 0);
	free_work(clone);
}

// Work counts as discarded only if it is no clone, was never rolled and was not mined. Work
// without a pool still adds to the global total.
TEST(DiscardWork, CountsOnlyUnusedWork)
{
	struct Case {
		bool clone;
		int rolls;
		bool mined;
		bool with_pool;
		bool counted;
	} cases[] = {
		{false, 0, false, true, true}, {false, 0, false, false, true},
		{true, 0, false, true, false}, {false, 1, false, true, false},
		{false, 0, true, true, false},
	};
	for (const Case &c : cases) {
		struct pool p;
		memset(&p, 0, sizeof(p));
		struct work *d = make_work();
		d->clone = c.clone;
		d->rolls = c.rolls;
		d->mined = c.mined;
		d->pool = c.with_pool ? &p : nullptr;
		d->job_id = strdup("freed with the record");
		int before = total_discarded;

		// The record is freed by this call whether or not it is counted, so the checks below read
		// the test's own pool and no longer touch `d`.
		discard_work(d);
		EXPECT_EQ(total_discarded, before + (c.counted ? 1 : 0));
		EXPECT_EQ(p.discarded_work, (c.counted && c.with_pool) ? 1u : 0u);
	}
}

TEST_F(WorkTest, FindQueuedWorkByMidstate)
{
	struct work *table = nullptr;
	struct work *a = make_work();
	struct work *b = make_work();
	memset(a->midstate, 1, 32);
	memset(b->midstate, 1, 32);
	// Both records share a midstate, so only byte 64, the first one past the 64 bytes a midstate
	// covers, tells them apart.
	a->data[64] = 7;
	b->data[64] = 9;
	a->queued = b->queued = true;
	HASH_ADD_INT(table, id, a);
	HASH_ADD_INT(table, id, b);

	unsigned char mid[32];
	memset(mid, 1, sizeof(mid));
	unsigned char tail = 9;
	EXPECT_EQ(__find_work_bymidstate(table, mid, 32, &tail, 64, 1), b);
	// The record is still in the table, but a lookup must pass over work that is not marked as
	// queued.
	b->queued = false;
	EXPECT_EQ(__find_work_bymidstate(table, mid, 32, &tail, 64, 1), nullptr);

	HASH_DEL(table, a);
	HASH_DEL(table, b);
	free_work(a);
	free_work(b);
}

} // namespace
