// SHA-256 against the published vectors, piecewise input and the midstate
// continuation the nonce check relies on.
#include "support/sha2.h"
#include "tests/support/test_hex.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{

std::string digest_of(const std::string &text)
{
	unsigned char out[32];

	sha2(reinterpret_cast<const unsigned char *>(text.data()), (int)text.size(), out);
	return tohex(out, 32);
}

struct vector_case {
	std::string input;
	const char *digest;
};

const vector_case published[] = {
	{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	{std::string(1000000, 'a'),
	 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha2, PublishedVectors)
{
	for (const auto &v : published)
		EXPECT_EQ(digest_of(v.input), v.digest)
			<< "input of " << v.input.size() << " bytes";
}

TEST(Sha2, PiecesGiveTheSameDigestAsOneCall)
{
	std::string text;
	for (int i = 0; i < 1000; i++)
		text += (char)(i * 7 + 3);
	const std::string whole = digest_of(text);

	for (int piece : {1, 63, 64, 65}) {
		sha2_ctx ctx;
		unsigned char out[32];

		sha2_starts(&ctx);
		for (size_t at = 0; at < text.size(); at += piece) {
			int len = (int)std::min<size_t>(piece, text.size() - at);
			sha2_update(&ctx, reinterpret_cast<const unsigned char *>(text.data()) + at,
				    len);
		}
		sha2_finish(&ctx, out);
		EXPECT_EQ(tohex(out, 32), whole) << "pieces of " << piece;
	}
}

TEST(Sha2, NonPositiveLengthLeavesContextAlone)
{
	sha2_ctx ctx, before;
	const unsigned char byte = 'x';

	sha2_starts(&ctx);
	sha2_update(&ctx, reinterpret_cast<const unsigned char *>("abc"), 3);
	memcpy(&before, &ctx, sizeof(ctx));
	sha2_update(&ctx, &byte, -1);
	sha2_update(&ctx, &byte, 0);
	EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0);
}

// The first block header ever mined; its double hash is well known.
const char genesis_header[] = "0100000000000000000000000000000000000000000000000000000000000000"
			      "000000003ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa"
			      "4b1e5e4a29ab5f49ffff001d1dac2b7c";

TEST(Sha2, DoubleHashOfAHeader)
{
	auto header = unhex(genesis_header);
	unsigned char first[32], second[32], reversed[32];

	ASSERT_EQ(header.size(), 80u);
	sha2(header.data(), 80, first);
	sha2(first, 32, second);
	for (int i = 0; i < 32; i++)
		reversed[i] = second[31 - i];
	EXPECT_EQ(tohex(reversed, 32),
		  "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
}

TEST(Sha2, ContinuesFromAMidstate)
{
	auto header = unhex(genesis_header);
	sha2_ctx ctx;
	uint32_t midstate[8];
	unsigned char continued[32], whole[32];

	sha2_starts(&ctx);
	sha2_update(&ctx, header.data(), 64);
	memcpy(midstate, ctx.state, sizeof(midstate));

	sha2_ctx resumed;
	memset(&resumed, 0xa5, sizeof(resumed)); // only total and state may matter
	resumed.total[0] = 64;
	resumed.total[1] = 0;
	memcpy(resumed.state, midstate, sizeof(midstate));
	sha2_update(&resumed, header.data() + 64, 16);
	sha2_finish(&resumed, continued);

	sha2(header.data(), 80, whole);
	EXPECT_EQ(tohex(continued, 32), tohex(whole, 32));
}

TEST(Sha2, LengthCarriesIntoTheHighWord)
{
	// Continue a context whose byte count is about to pass 2^32: the
	// padding must carry the count into total[1], giving the same digest
	// as a context that started with the count already carried.
	sha2_ctx a, b;
	unsigned char out_a[32], out_b[32];
	const unsigned char block[64] = {};

	sha2_starts(&a);
	a.total[0] = 0xffffffc0u; // one block short of 2^32 bytes
	sha2_update(&a, block, 64);
	EXPECT_EQ(a.total[0], 0u);
	EXPECT_EQ(a.total[1], 1u);

	sha2_starts(&b);
	memcpy(b.state, a.state, sizeof(b.state));
	b.total[0] = 0;
	b.total[1] = 1;
	sha2_finish(&a, out_a);
	sha2_finish(&b, out_b);
	EXPECT_EQ(tohex(out_a, 32), tohex(out_b, 32));
}

} // namespace
