// fulltest: hash at or below target, both 256-bit little-endian numbers,
// the hash passed word-swapped as the nonce check does.
#include "support/util.h"
#include "support/logging.h"
#include "tests/support/test_hex.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{

// A 256-bit number, most significant hex digit first, as the 32
// little-endian bytes of a target.
std::vector<unsigned char> number_le(const std::string &hex)
{
	auto be = unhex(hex);
	return std::vector<unsigned char>(be.rbegin(), be.rend());
}

// The same number as the nonce check passes its hash: little-endian
// bytes with every 32-bit word byte-swapped.
std::vector<unsigned char> hash_as_passed(const std::string &hex)
{
	auto le = number_le(hex);
	for (size_t i = 0; i < 32; i += 4) {
		std::swap(le[i], le[i + 3]);
		std::swap(le[i + 1], le[i + 2]);
	}
	return le;
}

const std::string target_hex = "00000000ffff0000000000000000000000000000000000000000000000000000";

struct fulltest_case {
	const char *hash;
	bool below;
};

const fulltest_case cases[] = {
	// equal to the target
	{"00000000ffff0000000000000000000000000000000000000000000000000000", true},
	// one above in the least significant word
	{"00000000ffff0000000000000000000000000000000000000000000000000001", false},
	// the most significant word decides, whatever the lower words say
	{"00000000fffeffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
	{"0000000100000000000000000000000000000000000000000000000000000000", false},
	{"0000000000000000000000000000000000000000000000000000000000000000", true},
};

TEST(Fulltest, ComparesAsLittleEndianNumbers)
{
	auto target = number_le(target_hex);

	for (const auto &c : cases) {
		auto hash = hash_as_passed(c.hash);
		EXPECT_EQ(fulltest(hash.data(), target.data()), c.below) << c.hash;
	}
}

TEST(Fulltest, DebugDumpShowsBothNumbersMostSignificantFirst)
{
	const std::string hash_hex =
		"00000000fffe0000000000000000000000000000000000000000000000001234";
	auto hash = hash_as_passed(hash_hex);
	auto target = number_le(target_hex);

	opt_debug = opt_log_output = true;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(fulltest(hash.data(), target.data()));
	std::string logged = testing::internal::GetCapturedStdout();
	opt_debug = opt_log_output = false;

	// The dump shows the words in order 7..0 with their bytes as passed.
	std::string proof;
	for (int i = 7; i >= 0; i--)
		proof += tohex(hash.data() + 4 * i, 4);
	EXPECT_NE(logged.find(" Proof: " + proof + "\nTarget: " + target_hex +
			      "\nTrgVal? YES (hash <= target)"),
		  std::string::npos)
		<< logged;

	auto above = hash_as_passed("00000001" + std::string(56, '0'));
	opt_debug = opt_log_output = true;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(fulltest(above.data(), target.data()));
	logged = testing::internal::GetCapturedStdout();
	opt_debug = opt_log_output = false;
	EXPECT_NE(logged.find("TrgVal? no (false positive; hash > target)"), std::string::npos);
}

TEST(Fulltest, NoDumpWithoutDebug)
{
	auto hash = hash_as_passed(target_hex);
	auto target = number_le(target_hex);

	opt_log_output = true;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(fulltest(hash.data(), target.data()));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	opt_log_output = false;
}

} // namespace
