// Result slot encoding, the chips' SHA-256 and the chip's hash test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emu/job.h"
#include "emu/nonce_code.h"
#include "emu/sha256.h"
#include "tests/emu/host.h"

namespace
{

// Checks the emulator's pure calculations against fixed values and against each other: the nonce
// code, SHA-256 and the test of a nonce against a job. Encoding and decoding must undo each other,
// and a reported word must decode to the nonce less the chosen offset. No test keeps state for
// another, so their order does not matter.
TEST(NonceCode, DecodesThePublishedVectors)
{
	struct {
		uint32_t raw, base;
	} cases[] = {{0x00000000, 0xFF7FFFFC}, {0xFFFFFFFF, 0xFF7FFFFB}, {0x12345678, 0x77D20B16}};
	for (auto c : cases) {
		EXPECT_EQ(qxemu::chip_decode(c.raw), c.base) << std::hex << c.raw;
		EXPECT_EQ(qxemu::chip_encode(c.base), c.raw) << std::hex << c.base;
	}
}

TEST(NonceCode, BenchmarkNonceAtOffsetZero)
{
	EXPECT_EQ(qxemu::chip_report(emutest::kBenchmarkNonce, 0), 0x344620f0u);
	EXPECT_EQ(qxemu::chip_decode(0x344620f0u), emutest::kBenchmarkNonce);
}

TEST(NonceCode, EveryOffsetRoundTrips)
{
	// Includes both ends of the 32-bit range, where applying an offset can wrap around.
	const uint32_t nonces[] = {0,          1,          0x003FFFFF, 0x00300000,
				   0x7FFFFFFF, 0x80000000, 0xef8b187d, 0xFFFFFFFF};
	for (uint32_t nonce : nonces) {
		for (int k = 0; k < qxemu::kNonceOffsets; k++) {
			uint32_t raw = qxemu::chip_report(nonce, k);
			EXPECT_EQ(qxemu::chip_decode(raw) + qxemu::kNonceOffset[k], nonce)
				<< std::hex << nonce << " offset " << k;
		}
	}
}

TEST(NonceCode, EncodingIsABijectionOnASample)
{
	// The step is odd, so x cannot repeat within 2^32 additions modulo 2^32, and the 100000
	// samples are all different.
	for (uint32_t x = 0, step = 0x9E3779B9u, i = 0; i < 100000; i++, x += step)
		ASSERT_EQ(qxemu::chip_encode(qxemu::chip_decode(x)), x) << std::hex << x;
}

std::string hex_digest(const std::string &text)
{
	uint8_t d[32];
	qxemu::sha256_bytes(reinterpret_cast<const uint8_t *>(text.data()), text.size(), d);
	std::string out;
	char buf[3];
	for (uint8_t b : d) {
		std::snprintf(buf, sizeof buf, "%02x", b);
		out += buf;
	}
	return out;
}

TEST(Sha256, KnownDigests)
{
	// The lengths 0, 3, 56 and 1000 exercise the padding: at 56 bytes the length field no longer
	// fits the first block and needs a second, and 1000 bytes take 16 blocks.
	EXPECT_EQ(hex_digest(""),
		  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
	EXPECT_EQ(hex_digest("abc"),
		  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_EQ(hex_digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
	EXPECT_EQ(hex_digest(std::string(1000, 'a')),
		  "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(Sha256, RoundsThenFinishEqualsCompress)
{
	uint32_t block[16];
	for (int i = 0; i < 16; i++)
		block[i] = 0x01010101u * static_cast<uint32_t>(i + 7);
	uint32_t whole[8], work[8], split[8];
	qxemu::sha256_compress(qxemu::kSha256Init, block, whole);
	// The first three rounds use only block words 0 to 2. The finish still needs the initial
	// state, because SHA-256 adds it to the working state after the last round.
	qxemu::sha256_rounds(qxemu::kSha256Init, block, 3, work);
	qxemu::sha256_finish_from(qxemu::kSha256Init, work, block, 3, split);
	EXPECT_EQ(0, std::memcmp(whole, split, sizeof whole));
}

TEST(ChipJob, BenchmarkNoncePassesAndNeighboursDoNot)
{
	std::vector<uint32_t> words = emutest::benchmark_job();
	qxemu::ChipJob job = qxemu::job_from_words(words.data());
	EXPECT_TRUE(qxemu::job_nonce_passes(job, emutest::kBenchmarkNonce));
	// Testing both neighbours catches a nonce that is off by one in either direction.
	EXPECT_FALSE(qxemu::job_nonce_passes(job, emutest::kBenchmarkNonce + 1));
	EXPECT_FALSE(qxemu::job_nonce_passes(job, emutest::kBenchmarkNonce - 1));
}

TEST(ChipJob, AWrongMs3FindsNothing)
{
	std::vector<uint32_t> words = emutest::benchmark_job();
	qxemu::ChipJob job = qxemu::job_from_words(words.data());
	std::memset(job.ms3, 0, sizeof job.ms3);
	EXPECT_FALSE(qxemu::job_nonce_passes(job, emutest::kBenchmarkNonce));
	// Reloads the job, since the previous check overwrote ms3. Swapping one pair is enough to make
	// the good nonce fail.
	job = qxemu::job_from_words(words.data());
	std::swap(job.ms3[0], job.ms3[7]); // A..H order instead of H..A
	EXPECT_FALSE(qxemu::job_nonce_passes(job, emutest::kBenchmarkNonce));
}

} // namespace
