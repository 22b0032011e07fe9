// The chip protocol's pure parts (nonce decoding, the three rounds computed
// ahead, the re-check, the candidates of a result slot, the constant chip
// data) and the exchange pass against a fake chain behind the fake bridge.
#include "drivers/bitfury/libbitfury.h"
#include "drivers/bitfury/bitrev.h"
#include "drivers/bitfury/spidevc.h"
#include "fake_bridge.h"
#include "fake_chain.h"
#include "support/sha2.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{

// The three inputs pin the bit shuffle and the constant it adds. All zeros and all ones give
// results one apart, 0xFF7FFFFC and 0xFF7FFFFB, so the mixed pattern 0x12345678 is the one that
// shows a bit sent to the wrong place.
TEST(Decnonce, DecodesTheKnownVectors)
{
	const std::pair<uint32_t, uint32_t> cases[] = {
		{0x00000000, 0xFF7FFFFC}, {0xFFFFFFFF, 0xFF7FFFFB}, {0x12345678, 0x77D20B16}};
	for (auto [in, out] : cases)
		EXPECT_EQ(decnonce(in), out) << std::hex << in;
}

// encode_slot is the inverse the other tests use to build chip replies, so this round trip has to
// hold before their expectations mean anything. The bases include 0, 0xFFFFFFFF and the values
// around the 0x400000 and 0x800000 candidate offsets.
TEST(Decnonce, EveryBaseHasExactlyOneSlotValue)
{
	for (uint32_t base :
	     {0u, 1u, 0x00300000u, 0x00400000u, 0x00800000u, BENCHMARK_NONCE, 0xFFFFFFFFu})
		EXPECT_EQ(decnonce(encode_slot(base)), base) << std::hex << base;
}

// n must stay between 1 and 31, because a shift by 32 is undefined for a 32-bit value. The callers
// here pass 2 to 25.
uint32_t rotr(uint32_t x, int n)
{
	return x >> n | x << (32 - n);
}

// Runs SHA-256 rounds 3..63 of the header's second block from the state
// ms3 leaves, then adds the midstate: the first hash of the header.
void finish_from_ms3(const chip_payload &p, uint32_t nonce, uint32_t out[8])
{
	static const uint32_t k[64] = {
		0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
		0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
		0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
		0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
		0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
		0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
		0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
		0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
		0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
		0xc67178f2};
	// The 80-byte header leaves 16 bytes for the second block: m7, ntime, nbits and the nonce.
	// Then come the SHA-256 padding bit as 0x80000000, zeros, and the message length in bits, 80 *
	// 8 = 640.
	uint32_t w[64] = {p.m7, p.ntime, p.nbits, nonce, 0x80000000, 0, 0, 0,
			  0,    0,       0,       0,     0,          0, 0, 640};
	// The schedule is filled from word 0 even though the rounds start at 3, since words 16 and up
	// still depend on m7, ntime and nbits.
	for (int i = 16; i < 64; i++) {
		uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
		uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
		w[i] = w[i - 16] + s0 + w[i - 7] + s1;
	}
	uint32_t v[8];
	// ms3 holds the working state in reverse order, so ms3[7] becomes v[0] and ms3[0] becomes
	// v[7].
	for (int i = 0; i < 8; i++)
		v[i] = p.ms3[7 - i];
	// Rounds 0 to 2 use only w[0] to w[2], which do not contain the nonce. That is why they can be
	// computed once per job, and why the nonce first enters here as w[3].
	for (int i = 3; i < 64; i++) {
		uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
			      ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
		uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) +
			      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
		// t1 and t2 have to be taken from the old state before this shift. Afterwards v[4] holds
		// the old v[3], which still needs t1 added, and v[0] is stale until it is set below. The
		// ranges overlap, hence memmove.
		memmove(v + 1, v, 7 * sizeof v[0]);
		v[4] += t1;
		v[0] = t1 + t2;
	}
	// Unlike ms3, the midstate is in normal word order, so the same index is used on both sides.
	for (int i = 0; i < 8; i++)
		out[i] = v[i] + p.midstate[i];
}

// Gets the same first hash through the SHA library without touching ms3, so an error in
// ms3_compute cannot cancel itself out in the comparison.
void first_hash_from_midstate(const chip_payload &p, uint32_t nonce, uint32_t out[8])
{
	sha2_ctx ctx = {};
	// The midstate stands for 64 bytes already hashed. Without this count the library would pad
	// for a 16-byte message instead of 80 and the digest would differ.
	ctx.total[0] = 64;
	memcpy(ctx.state, p.midstate, sizeof ctx.state);
	unsigned char tail[16];
	const uint32_t words[4] = {p.m7, p.ntime, p.nbits, nonce};
	// SHA-256 reads words with the high byte first, so 0x12345678 goes in as 12 34 56 78. The loop
	// after the digest puts the words back together in the same order.
	for (int i = 0; i < 4; i++)
		for (int b = 0; b < 4; b++)
			tail[4 * i + b] = words[i] >> (24 - 8 * b);
	unsigned char digest[32];
	sha2_update(&ctx, tail, sizeof tail);
	sha2_finish(&ctx, digest);
	for (int i = 0; i < 8; i++)
		out[i] = digest[4 * i] << 24 | digest[4 * i + 1] << 16 | digest[4 * i + 2] << 8 |
			 digest[4 * i + 3];
}

TEST(Ms3Compute, ThreeRoundsAheadContinueToTheRealHash)
{
	// The loop variable is a copy, so ms3_compute does not alter the shared atrvec.
	for (chip_payload job : {atrvec, benchmark_job()}) {
		ms3_compute(&job);
		uint32_t via_ms3[8], direct[8];
		finish_from_ms3(job, 0x12345678, via_ms3);
		first_hash_from_midstate(job, 0x12345678, direct);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(via_ms3[i], direct[i]) << i;
	}
}

// ms3_compute works in place on a job that is about to be sent, so a stray write to the midstate
// or the header words would make the chip search a different header.
TEST(Ms3Compute, LeavesTheRestOfThePayloadAlone)
{
	chip_payload job = atrvec;
	ms3_compute(&job);
	EXPECT_EQ(memcmp(job.midstate, atrvec.midstate, sizeof job.midstate), 0);
	EXPECT_EQ(job.m7, atrvec.m7);
	EXPECT_EQ(job.nbits, atrvec.nbits);
	EXPECT_NE(job.ms3[7], 0u);
}

TEST(Rehash, TheBenchmarkNoncePassesAndItsNeighboursFail)
{
	chip_payload job = benchmark_job();
	EXPECT_TRUE(rehash(job.midstate, job.m7, job.ntime, job.nbits, BENCHMARK_NONCE));
	// One above the right nonce and the right nonce with its bytes swapped must both fail. The
	// second matters because the exchange stores nonces byte-swapped, while rehash takes them
	// unswapped.
	EXPECT_FALSE(rehash(job.midstate, job.m7, job.ntime, job.nbits, BENCHMARK_NONCE + 1));
	EXPECT_FALSE(rehash(job.midstate, job.m7, job.ntime, job.nbits,
			    __builtin_bswap32(BENCHMARK_NONCE)));
}

// Nonces of the benchmark job whose hash has three of its last four bytes
// zero: each fails for the one byte that is not, so a check that leaves
// any of the four out passes one of them.
TEST(Rehash, EachOfTheLastFourHashBytesMustBeZero)
{
	const struct {
		uint32_t nonce;
		int nonzero; // the one of hash bytes 28..31 that is not zero
	} cases[] = {{0x00236458, 28}, {0x005431e1, 29}, {0x00196575, 30}, {0x0168d66b, 31}};
	chip_payload job = benchmark_job();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.nonzero);
		uint32_t first[8];
		first_hash_from_midstate(job, c.nonce, first);
		unsigned char first_bytes[32], hash[32];
		for (int i = 0; i < 32; i++)
			first_bytes[i] = first[i / 4] >> (24 - 8 * (i % 4));
		sha2(first_bytes, sizeof first_bytes, hash);
		for (int i = 28; i < 32; i++)
			ASSERT_EQ(hash[i] != 0, i == c.nonzero) << "the case's hash byte " << i;
		EXPECT_FALSE(rehash(job.midstate, job.m7, job.ntime, job.nbits, c.nonce));
	}
}

// A check that passes a fixed set of nonces, whatever the job.
std::vector<uint32_t> passing;
// The signature has no room for test data, so the accepted nonces travel through the global above.
// Each test must set it before searching, or it inherits the previous test's list.
bool passes(const chip_payload *, uint32_t nonce)
{
	for (uint32_t p : passing)
		if (p == nonce)
			return true;
	return false;
}

// A slot value decodes to a base, and the real nonce may lie at one of several fixed offsets from
// it. The single-nonce rows prove that each offset is tried; the rows with two nonces fix the
// order between them.
TEST(SlotNonce, CandidatesAreTriedInOrderAndTheFirstPassingOneIsTaken)
{
	const uint32_t base = 0x00300000;
	const struct {
		std::vector<uint32_t> pass;
		bool found;
		uint32_t nonce;
	} cases[] = {
		{{}, false, 0},
		{{base}, true, base},
		{{0xFFF00000}, true, 0xFFF00000}, // base - 0x400000 wraps below zero
		{{0xFFB00000}, true, 0xFFB00000}, // base - 0x800000
		{{base + 0x2800000}, true, base + 0x2800000},
		{{base + 0x2C00000}, true, base + 0x2C00000},
		{{base + 0x400000}, true, base + 0x400000},
		// Two pass: the earlier candidate, not a mix of both.
		{{base + 0x400000, 0xFFF00000}, true, 0xFFF00000},
		{{base + 0x2C00000, base + 0x2800000}, true, base + 0x2800000},
	};
	chip_payload job = {};
	for (const auto &c : cases) {
		passing = c.pass;
		// A start value that matches no row shows that a successful search really writes its
		// result. After a failed search the variable is not looked at.
		uint32_t nonce = 0xDEADBEEF;
		EXPECT_EQ(find_slot_nonce(&job, encode_slot(base), passes, &nonce), c.found);
		if (c.found) {
			EXPECT_EQ(nonce, c.nonce);
		}
	}
}

// Success is told by the return value alone, so 0 must not be taken for "nothing found". The
// variable starts at 1 to make the written 0 visible.
TEST(SlotNonce, ANonceOfZeroIsAFoundNonce)
{
	passing = {0};
	chip_payload job = {};
	uint32_t nonce = 1;
	EXPECT_TRUE(find_slot_nonce(&job, encode_slot(0), passes, &nonce));
	EXPECT_EQ(nonce, 0u);
}

TEST(ChipData, TheDetectionJobHoldsItsStoredBytes)
{
	// 32 bytes of midstate, 32 zero bytes where ms3 lies, then three header words make 76. The
	// last 4 bytes of the 80-byte struct are not compared.
	const uint8_t expected[76] = {
		0x8e, 0x2d, 0xe7, 0xb0, 0x62, 0xb8, 0xc5, 0x1d, 0xa6, 0xc4, 0xe7, 0xe9, 0xf5,
		0xf1, 0x50, 0x30, 0x7e, 0x6b, 0x1a, 0x8a, 0xe8, 0x84, 0xc3, 0x7e, 0xfc, 0xc3,
		0xc1, 0x42, 0xa1, 0x58, 0xd1, 0x8e, 0,    0,    0,    0,    0,    0,    0,
		0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
		0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0xb7,
		0xb7, 0x0b, 0x8a, 0x4f, 0x30, 0xaf, 0x33, 0x1a, 0x0c, 0x29, 0x0b};
	chip_payload job = atrvec;
	// ms3 is derived data that ms3_compute fills in, so it is cleared to compare only the stored
	// part of the job.
	memset(job.ms3, 0, sizeof job.ms3);
	EXPECT_EQ(memcmp(&job, expected, sizeof expected), 0);
	EXPECT_EQ(sizeof(chip_payload), 80u);
}

TEST(ChipData, OscillatorWordsHoldTheirLowBits)
{
	// Compared as memory with the low byte first: six full bytes are 48 bits, and 0x01 adds the
	// 49th.
	const uint8_t osc49_bytes[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00};
	EXPECT_EQ(memcmp(&osc49, osc49_bytes, 8), 0);
	EXPECT_EQ(osc48, 0x0000FFFFFFFFFFFFull);
	EXPECT_EQ(osc56, 0x00FFFFFFFFFFFFFFull);
	// Tests link the default build's setting.
	EXPECT_EQ(bitfury_osc_word, osc54);
}

TEST(ChipData, ConfigRegistersAreWordWritesToTheirAddress)
{
	// The emitters append to one shared buffer, so whatever an earlier test left there would come
	// first.
	spi_clear_buf();
	config_reg(6, true);
	config_reg(4, false);
	// Each write is a one-word header 0xE0, a 16-bit address and four data bytes. The address is
	// 0x7000 plus 32 times the register: 6 gives 0x70C0 and 4 gives 0x7080. Switching a register
	// off writes zeros.
	const uint8_t expected[] = {0xE0,
				    0x70,
				    0xC0,
				    bit_reverse(0xc1),
				    bit_reverse(0x6a),
				    bit_reverse(0x59),
				    bit_reverse(0xe3),
				    0xE0,
				    0x70,
				    0x80,
				    0,
				    0,
				    0,
				    0};
	ASSERT_EQ(spibufsz, sizeof expected);
	EXPECT_EQ(memcmp(spibuf, expected, sizeof expected), 0);
}

TEST(ChipData, TheTestHeadersSolveAtTheirNonces)
{
	// The benchmark block's job as a header's first 76 bytes give it.
	chip_payload bench = job_of_header(
		"0100000007d800206f13c917b7debedcd1ef14b272a37f72f0885db2aa0500000000000077"
		"4c8b9256e6b2f566e02796dcdd5b3c7c7d6a8892e48c7b2e5892389e954d185ff1444ee5e1081a");
	chip_payload known = benchmark_job();
	EXPECT_EQ(memcmp(&bench, &known, sizeof bench), 0);
	EXPECT_TRUE(rehash_job(&bench, BENCHMARK_NONCE));
	chip_payload other = template_job();
	EXPECT_TRUE(rehash_job(&other, TEMPLATE_NONCE));
	EXPECT_FALSE(rehash_job(&other, BENCHMARK_NONCE));
}

// What a chip reports is checked against every job it may have run since
// the last reply; the works are only tokens here (the exchange never looks
// into them). Chip 0 of a one-chip chain behind the fake bridge.
class ExchangeTest : public ::testing::Test
{
protected:
	FakeChain chain;
	bitfury_chip_state states[1] = {};
	bitfury_chip_state &chip = states[0];
	int tokens[4] = {};
	work *const w1 = (work *)&tokens[0], *const w2 = (work *)&tokens[1],
		    *const w3 = (work *)&tokens[2], *const w4 = (work *)&tokens[3];
	void SetUp() override
	{
		fake_reset();
		hndZorlin = (hid_device *)&fake;
		spi_bus_opened({});
		chain.reply.resize(1);
		fake.miso_at = [this](const std::vector<uint8_t> &sent, size_t pos) {
			return chain.byte_at(sent, pos);
		};
	}
	void TearDown() override
	{
		hndZorlin = nullptr;
	}
	// One exchange that sends w's job; whether the chip was heard.
	bool exchange(work *w, const chip_payload &job)
	{
		chip.work = w;
		chip.payload = job;
		return libbitfury_sendHashData(states, 1) == 1;
	}
	void toggle()
	{
		chain.reply[0][16] = ~chain.reply[0][16];
	}
	// The chip posts a found nonce in a result slot.
	void post(int slot, uint32_t nonce)
	{
		chain.reply[0][slot] = encode_slot(nonce);
	}
	std::vector<work *> held()
	{
		std::vector<work *> out;
		for (int i = 0; i < chip.job_count; i++)
			out.push_back(chip.jobs[i].work);
		return out;
	}
	std::vector<work *> finished()
	{
		return std::vector<work *>(chip.finished, chip.finished + chip.finished_count);
	}
	// The chip has switched to w1's job (the benchmark block) since the
	// last reply and now holds w1 running and w2 queued. The detection job
	// stays: the switch may have re-run it in the window of w1's first write.
	void run_first_job()
	{
		ASSERT_TRUE(exchange(w1, benchmark_job()));
		toggle();
		ASSERT_TRUE(exchange(w1, benchmark_job()));
		ASSERT_TRUE(chip.job_changed);
		ASSERT_TRUE(exchange(w2, template_job()));
		ASSERT_EQ(held(), (std::vector<work *>{nullptr, w1, w2}));
	}
	// A header that no nonce posted here solves.
	static chip_payload unsolved_job()
	{
		chip_payload job = benchmark_job();
		job.ntime++;
		return job;
	}
};

TEST_F(ExchangeTest, TheFirstReplyOnlyBecomesTheBaseOfTheNext)
{
	post(3, BENCHMARK_NONCE);
	chain.reply[0][16] = 0xFFFFFFFF;
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	EXPECT_TRUE(chip.heard);
	EXPECT_EQ(chip.find_count, 0);
	EXPECT_EQ(chip.bad_results, 0);
	EXPECT_FALSE(chip.job_changed);
	EXPECT_EQ(chip.last_reply[3], encode_slot(BENCHMARK_NONCE));
	// The detection job runs; w1's is queued.
	EXPECT_EQ(held(), (std::vector<work *>{nullptr, w1}));
	// Unchanged slots are not looked at again.
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	EXPECT_EQ(chip.find_count, 0);
	EXPECT_FALSE(chip.job_changed);
}

// A job leaves the state only when a reply proves the chip started a later
// one: a toggle proves the job queued when the reply before was latched,
// which is not yet w2's at the first toggle after w2 went out.
TEST_F(ExchangeTest, TheFirstJobsNonceIsHandedInWithItsWork)
{
	run_first_job();
	post(5, BENCHMARK_NONCE);
	toggle();
	ASSERT_TRUE(exchange(w2, template_job()));
	ASSERT_EQ(chip.find_count, 1);
	EXPECT_EQ(chip.finds[0].work, w1);
	EXPECT_EQ(chip.finds[0].nonce, BENCHMARK_NONCE);
	EXPECT_TRUE(finished().empty());
	EXPECT_TRUE(chip.job_changed);
	EXPECT_EQ(held(), (std::vector<work *>{w1, w2}));
	ASSERT_TRUE(exchange(w3, unsolved_job()));
	toggle();
	ASSERT_TRUE(exchange(w3, unsolved_job()));
	EXPECT_EQ(finished(), std::vector<work *>{w1});
	EXPECT_EQ(held(), (std::vector<work *>{w2, w3}));
}

// Once a pass outlasts half a job, a chip may finish the job it moved on
// to before the driver is back with the next one, and run it again: its
// results still belong to that job, which stays until the chip moves on.
// The run again posts the same results, in the same slots (nothing to
// read) or in others: those go nowhere a second time.
TEST_F(ExchangeTest, AJobRunAgainReportsWithItsOwnWorkAndNoNonceTwice)
{
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	toggle();
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	post(2, BENCHMARK_NONCE);
	toggle();
	ASSERT_TRUE(exchange(w2, template_job()));
	ASSERT_EQ(chip.find_count, 1);
	EXPECT_EQ(chip.finds[0].work, w1);
	EXPECT_TRUE(finished().empty());
	EXPECT_FALSE(chip.job_changed);
	EXPECT_EQ(held(), (std::vector<work *>{w1, w2}));
	// The second run of w1 posts its nonce again, then the third run in
	// the slot after, and one of w2 that is new.
	post(3, BENCHMARK_NONCE);
	post(4, TEMPLATE_NONCE);
	toggle();
	ASSERT_TRUE(exchange(w2, template_job()));
	ASSERT_EQ(chip.find_count, 1);
	EXPECT_EQ(chip.finds[0].work, w2);
	ASSERT_EQ(chip.repeat_count, 1);
	EXPECT_EQ(chip.repeats[0].work, w1);
	EXPECT_EQ(chip.repeats[0].nonce, BENCHMARK_NONCE);
	EXPECT_EQ(chip.bad_results, 0);
	EXPECT_EQ(finished(), std::vector<work *>{w1});
}

// A pool may hand out one header twice: each copy is a work of its own and
// finds the nonce once; what comes after that is a repeat (of the second,
// as the first is left once the second's find proved it started).
TEST_F(ExchangeTest, TwoWorksOfOneHeaderEachHandInItsNonce)
{
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	toggle();
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	ASSERT_TRUE(exchange(w2, benchmark_job()));
	const struct {
		int slot;
		work *found, *repeated;
	} posts[] = {{2, w1, nullptr}, {3, w2, nullptr}, {4, nullptr, w2}};
	for (const auto &p : posts) {
		post(p.slot, BENCHMARK_NONCE);
		toggle();
		ASSERT_TRUE(exchange(w2, benchmark_job()));
		EXPECT_EQ(chip.find_count, p.found ? 1 : 0) << p.slot;
		EXPECT_EQ(chip.repeat_count, p.repeated ? 1 : 0) << p.slot;
		if (p.found) {
			EXPECT_EQ(chip.finds[0].work, p.found) << p.slot;
		}
		if (p.repeated) {
			EXPECT_EQ(chip.repeats[0].work, p.repeated) << p.slot;
		}
		EXPECT_EQ(chip.bad_results, 0) << p.slot;
	}
}

// Two switches between replies put the job word back where it was; the
// results of both jobs show that the chip moved on all the same.
TEST_F(ExchangeTest, SwitchesThatCancelInTheJobWordShowInTheResults)
{
	run_first_job();
	post(4, BENCHMARK_NONCE);
	post(5, TEMPLATE_NONCE);
	ASSERT_TRUE(exchange(w2, template_job()));
	ASSERT_EQ(chip.find_count, 2);
	EXPECT_EQ(chip.finds[0].work, w1);
	EXPECT_EQ(chip.finds[1].work, w2);
	EXPECT_EQ(finished(), std::vector<work *>{w1});
	EXPECT_TRUE(chip.job_changed);
}

// A chip may post each nonce when it finds it: a result of the job it runs
// proves no switch, and the job it holds queued stays queued.
TEST_F(ExchangeTest, AResultPostedMidJobMovesNothingOn)
{
	run_first_job();
	post(4, BENCHMARK_NONCE);
	ASSERT_TRUE(exchange(w2, template_job()));
	ASSERT_EQ(chip.find_count, 1);
	EXPECT_EQ(chip.finds[0].work, w1);
	EXPECT_FALSE(chip.job_changed);
	EXPECT_EQ(held(), (std::vector<work *>{w1, w2}));
	// Its switch to w2 later is seen as ever.
	toggle();
	ASSERT_TRUE(exchange(w2, template_job()));
	EXPECT_TRUE(chip.job_changed);
	EXPECT_EQ(chip.find_count, 0);
}

TEST_F(ExchangeTest, AResultThatFitsNoJobTheChipMayHaveRunIsCounted)
{
	run_first_job();
	post(1, 0x11111111);
	post(2, TEMPLATE_NONCE); // w2 has run once already
	post(3, BENCHMARK_NONCE);
	toggle();
	ASSERT_TRUE(exchange(w2, template_job()));
	EXPECT_EQ(chip.bad_results, 1);
	ASSERT_EQ(chip.find_count, 2);
	EXPECT_EQ(chip.finds[0].work, w2);
	EXPECT_EQ(chip.finds[1].work, w1);
}

// A new block: w3 takes the place of w2, which the chip had not started
// when the reply was latched. It may still start w2 before w3's write is
// complete, so w2 stays until the chip is proven to have started w3; its
// results then are w2's, not hardware errors.
TEST_F(ExchangeTest, AReplacedJobStaysUntilALaterJobIsProvenStarted)
{
	const struct {
		const char *name;
		bool started; // the chip started w2 in the window of w3's write
	} cases[] = {{"started in the window", true}, {"never started", false}};
	for (const auto &c : cases) {
		chip = bitfury_chip_state();
		chain.reply[0] = {};
		run_first_job();
		ASSERT_TRUE(exchange(w3, unsolved_job()));
		EXPECT_TRUE(finished().empty()) << c.name;
		EXPECT_EQ(held(), (std::vector<work *>{nullptr, w1, w2, w3})) << c.name;
		// The switch out of w1, with w1's result.
		post(5, BENCHMARK_NONCE);
		toggle();
		ASSERT_TRUE(exchange(w3, unsolved_job()));
		EXPECT_EQ(finished(), std::vector<work *>{w1}) << c.name;
		EXPECT_EQ(held(), (std::vector<work *>{w2, w3})) << c.name;
		// The switch out of what the chip ran next: w2, which found its
		// nonce, or w3. Either way w3 was queued then, so w2 is done.
		if (c.started)
			post(6, TEMPLATE_NONCE);
		toggle();
		ASSERT_TRUE(exchange(w4, unsolved_job()));
		EXPECT_EQ(chip.bad_results, 0) << c.name;
		EXPECT_EQ(chip.find_count, c.started ? 1 : 0) << c.name;
		if (c.started) {
			EXPECT_EQ(chip.finds[0].work, w2) << c.name;
		}
		EXPECT_EQ(finished(), std::vector<work *>{w2}) << c.name;
	}
}

TEST_F(ExchangeTest, AJobSentInAFailedTransferMayHaveArrived)
{
	run_first_job();
	toggle(); // w2 runs and has found its nonce
	post(6, TEMPLATE_NONCE);
	ASSERT_TRUE(exchange(w2, template_job()));
	ASSERT_EQ(held(), std::vector<work *>{w2});
	// w3 goes out in a transfer that fails after its last byte.
	fake.short_transfer = fake.transfers + 1;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(exchange(w3, benchmark_job()));
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(held(), (std::vector<work *>{w2, w3}));
	EXPECT_TRUE(spi_bus_reset_due());
	// The chip moved on to w3 and has already finished it once.
	post(7, BENCHMARK_NONCE);
	ASSERT_TRUE(exchange(w3, benchmark_job()));
	ASSERT_EQ(chip.find_count, 1);
	EXPECT_EQ(chip.finds[0].work, w3);
}

TEST_F(ExchangeTest, AReplyThatNoChipGivesIsNotHeardAndResetsTheBus)
{
	ASSERT_TRUE(exchange(w1, benchmark_job()));
	ASSERT_FALSE(spi_bus_reset_due());
	chain.reply[0][16] = 0x12345678;
	post(2, BENCHMARK_NONCE);
	EXPECT_FALSE(exchange(w1, benchmark_job()));
	EXPECT_EQ(chip.find_count, 0);
	EXPECT_EQ(chip.last_reply[16], 0u);
	EXPECT_TRUE(spi_bus_reset_due());
}

TEST_F(ExchangeTest, DetectionCountsTheChipsThatToggleTheirJobWord)
{
	chain.reply.resize(2);
	chain.toggling = true;
	chain.beyond = 0x12345678;
	testing::internal::CaptureStdout();
	EXPECT_EQ(libbitfury_detectChips(), 2);
	testing::internal::GetCapturedStdout();
}

// The stale 0x5A bytes must not count as a poll result. The chip is still found, because the later
// polls succeed and show the toggle by themselves.
TEST_F(ExchangeTest, ADetectionPollWhoseTransferFailedTellsNothing)
{
	chain.reply.resize(1);
	chain.toggling = true;
	// Left where the job word is read: no chip's job word.
	memset(spibuf_rx, 0x5A, 256);
	// The configuration's and the first poll's transfers fail at their
	// first reset byte and move no data.
	fake.transfer_status = [](int n) { return n < 2 ? 0xF7 : 0; };
	testing::internal::CaptureStdout();
	EXPECT_TRUE(detect_chip(0));
	testing::internal::GetCapturedStdout();
}

// 0xE1 heads a write of two words to address 0x6000, and the oscillator word follows low byte
// first with the bits of each byte mirrored. The one 0x05 is there because chip 1 has a single
// chip in front of it.
TEST_F(ExchangeTest, DetectionWritesThisBuildsOscillatorWordFirst)
{
	chain.reply.clear();
	chain.beyond = 0x12345678;
	EXPECT_FALSE(detect_chip(1));
	// The first piece after the first reset: break, one fast sync, the write.
	ASSERT_GE(fake.pieces.size(), 17u);
	// Pieces 0 to 15 are the reset's bytes, so index 16 is the first piece that carries data.
	const auto &piece = fake.pieces[16];
	std::vector<uint8_t> expected = {0x04, 0x05, 0xE1, 0x60, 0x00};
	for (int i = 0; i < 8; i++)
		expected.push_back(bit_reverse((uint8_t)(osc54 >> (8 * i))));
	EXPECT_EQ(std::vector<uint8_t>(piece.begin(), piece.begin() + expected.size()), expected);
}

} // namespace
