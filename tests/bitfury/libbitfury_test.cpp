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

// Every exchange overwrites the detection job (it doubles as the scratch
// job), so each test puts back the one it found: no test may depend on
// which exchanges ran before it in the same process.
class ExchangeTest : public ::testing::Test
{
protected:
	FakeChain chain;
	bitfury_chip_state states[2] = {};
	chip_payload detection_job = atrvec;
	// With the handle already set, a transfer goes straight to the fake and skips the port check.
	// second_run is global state of the driver and must be put back, or the first pass would
	// depend on the test before it.
	void SetUp() override
	{
		fake_reset();
		hndZorlin = (hid_device *)&fake;
		second_run = false;
		chain.reply.resize(2);
		// The hook points into this fixture, so it is usable only while the current test runs.
		fake.miso_at = [this](const std::vector<uint8_t> &sent, size_t pos) {
			return chain.byte_at(sent, pos);
		};
	}
	void TearDown() override
	{
		hndZorlin = nullptr;
		atrvec = detection_job;
	}
};

// Word 16 of a reply is the job word, and a value different from last_reply[16] means a switch. On
// the first pass there is no earlier reply to compare slots with, so the count of 5 stays and
// last_reply is not updated, although the raw reply is kept.
TEST_F(ExchangeTest, TheFirstPassNotesJobSwitchesButReadsNoResults)
{
	chain.reply[0][16] = 0xFFFFFFFF;
	chain.reply[0][3] = encode_slot(BENCHMARK_NONCE);
	states[0].prev_payload = benchmark_job();
	states[0].nonce_count = 5;
	libbitfury_sendHashData(states, 2);
	EXPECT_TRUE(second_run);
	EXPECT_EQ(states[0].job_changed, 1);
	EXPECT_EQ(states[1].job_changed, 0);
	EXPECT_EQ(states[0].nonce_count, 5);
	EXPECT_EQ(states[0].reply[3], encode_slot(BENCHMARK_NONCE));
	EXPECT_EQ(states[0].last_reply[16], 0u);
}

// When a chip switches jobs, the results it returns belong to the job it was working on, which is
// prev_payload. They are checked against that one, and only then does the new payload take its
// place.
TEST_F(ExchangeTest, AJobSwitchYieldsTheVerifiedNoncesOfTheJobBefore)
{
	second_run = true;
	chain.reply[1][16] = 0xFFFFFFFF;
	chain.reply[1][3] = encode_slot(BENCHMARK_NONCE);
	chain.reply[1][9] = encode_slot(0x11111111); // fails the check
	states[1].prev_payload = benchmark_job();
	chip_payload given = benchmark_job();
	// A different ntime keeps the new job apart from the old one, so checking against the wrong
	// job would lose the nonce.
	given.ntime += 1;
	states[1].payload = given;
	libbitfury_sendHashData(states, 2);
	EXPECT_EQ(states[1].job_changed, 1);
	ASSERT_EQ(states[1].nonce_count, 1);
	EXPECT_EQ(states[1].nonces[0], __builtin_bswap32(BENCHMARK_NONCE));
	EXPECT_EQ(memcmp(&states[1].prev_payload, &given, sizeof given), 0);
	EXPECT_EQ(states[1].last_reply[3], chain.reply[1][3]);
	// The last job went out from the scratch job, its three rounds computed ahead.
	chip_payload sent = given;
	ms3_compute(&sent);
	EXPECT_EQ(memcmp(&atrvec, &sent, sizeof sent), 0);
}

// The job word did change here, so the count of 0 comes from comparing slot 3 with last_reply.
// Without that comparison the same nonce would be reported again.
TEST_F(ExchangeTest, ASlotThatDidNotChangeIsNotDecoded)
{
	second_run = true;
	chain.reply[0][16] = 0xFFFFFFFF;
	chain.reply[0][3] = encode_slot(BENCHMARK_NONCE);
	states[0].last_reply[3] = encode_slot(BENCHMARK_NONCE);
	states[0].prev_payload = benchmark_job();
	libbitfury_sendHashData(states, 1);
	EXPECT_EQ(states[0].job_changed, 1);
	EXPECT_EQ(states[0].nonce_count, 0);
}

TEST_F(ExchangeTest, AFailedTransferIsNoJobSwitch)
{
	second_run = true;
	// Left from an earlier transfer: a toggled job word where chip 0's is read.
	memset(spibuf_rx, 0xFF, 200);
	// Transfers 0 to 15 are the single bytes of the bus reset. Failing from 16 on lets the reset
	// succeed and stops the data itself.
	fake.transfer_status = [](int n) { return n >= 16 ? 0xF7 : 0; };
	testing::internal::CaptureStdout();
	libbitfury_sendHashData(states, 1);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(states[0].job_changed, 0);
	EXPECT_EQ(states[0].nonce_count, 0);
	EXPECT_EQ(states[0].last_reply[16], 0u);
}

// The two chips change their job word between polls, while the position behind them answers a word
// that is no job word, which ends the count at 2.
TEST_F(ExchangeTest, DetectionCountsTheChipsThatToggleTheirJobWord)
{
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
