// hex2bin and bin2hex: exact-length decoding, strict pairs of hex digits
// and the messages for truncated and malformed text.
#include "support/util.h"
#include "support/logging.h"
#include "tests/support/test_hex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Decodes a table of good, truncated, overlong and malformed texts with hex2bin, then checks
// bin2hex and realloc_strcat on small buffers. Each row is decoded into a buffer filled with a
// marker byte, so a test sees how many bytes were written as well as their values. Complaints from
// the decoder reach standard output through the logger, which the fixture opens for info lines and
// the tests capture around the call.
struct hex2bin_case {
	const char *text;
	size_t len;
	bool ok;
	const char *bytes;   // bytes written, as hex (a prefix on failure)
	const char *message; // expected log text, or "" for none
};

const hex2bin_case hex2bin_cases[] = {
	{"0a0b0c0d", 4, true, "0a0b0c0d", ""},
	{"0A0B0c0D", 4, true, "0a0b0c0d", ""},
	{"", 0, true, "", ""},
	{"0a0b0c", 4, false, "0a0b0c", ""}, // too short
	{"", 4, false, "", ""},
	{"0a0b0c0d0e", 4, false, "0a0b0c0d", ""}, // too long
	{"00", 0, false, "", ""},
	{"0a0b0c0", 4, false, "0a0b0c", "hex2bin str truncated"},
	{"zz000000", 4, false, "", "hex2bin sscanf 'zz' failed"},
	{"0g000000", 4, false, "", "hex2bin sscanf '0g' failed"},
	{" a000000", 4, false, "", "hex2bin sscanf ' a' failed"},
	{"a 000000", 4, false, "", "hex2bin sscanf 'a ' failed"},
	{"+a000000", 4, false, "", "hex2bin sscanf '+a' failed"},
	{"-1000000", 4, false, "", "hex2bin sscanf '-1' failed"},
	{"0x0a0b0c", 4, false, "", "hex2bin sscanf '0x' failed"},
	{"0a0bzz0d", 4, false, "0a0b", "hex2bin sscanf 'zz' failed"},
};

class Hex : public ::testing::Test
{
protected:
	void SetUp() override
	{
		opt_log_output = true;
	} // show info lines
	void TearDown() override
	{
		opt_log_output = false;
	}
};

TEST_F(Hex, Hex2binTable)
{
	for (const auto &c : hex2bin_cases) {
		unsigned char out[8];

		// The marker shows where writing stopped: "0a0b0c" with length 4 writes three bytes, so
		// out[3] must still be 0xee. Eight bytes leave room for that check after the longest row,
		// which writes four.
		memset(out, 0xee, sizeof(out));
		testing::internal::CaptureStdout();
		bool ok = hex2bin(out, c.text, c.len);
		std::string logged = testing::internal::GetCapturedStdout();

		SCOPED_TRACE(std::string("text \"") + c.text + "\"");
		EXPECT_EQ(ok, c.ok);
		size_t written = strlen(c.bytes) / 2;
		EXPECT_EQ(tohex(out, written), c.bytes);
		EXPECT_EQ(out[written], 0xee) << "wrote past the decoded bytes";
		// An empty message demands silence: a text that is wrong by whole pairs fails without a
		// line, while an odd leftover digit is reported.
		if (*c.message)
			EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
		else
			EXPECT_EQ(logged, "");
	}
}

TEST_F(Hex, MalformedPairMessageIsInfoLevel)
{
	unsigned char out[4];

	opt_log_output = false;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(hex2bin(out, "zz000000", 4));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Bin2hex, LowerCaseTextInARoundedZeroedAllocation)
{
	const unsigned char bytes[] = {0x00, 0xab, 0xff};
	char *text = bin2hex(bytes, 3);

	EXPECT_STREQ(text, "00abff");
	// The allocation is rounded up to 8 bytes and zeroed; under the
	// address sanitizer a shorter one fails here.
	EXPECT_EQ(text[6], 0);
	// Three bytes need six digits and a terminator, seven in all, so index 7 exists only through
	// the rounding.
	EXPECT_EQ(text[7], 0);
	free(text);

	// No input still yields an allocated empty string, not null, and the caller frees it.
	text = bin2hex(bytes, 0);
	EXPECT_STREQ(text, "");
	free(text);
}

TEST(Bin2hex, RoundTripsThroughHex2bin)
{
	unsigned char bytes[32], back[32];

	// The cast wraps: i = 7 gives 264, stored as 8, so some bytes need a leading zero digit.
	for (int i = 0; i < 32; i++)
		bytes[i] = (unsigned char)(i * 37 + 5);
	char *text = bin2hex(bytes, 32);
	EXPECT_EQ(strlen(text), 64u);
	EXPECT_TRUE(hex2bin(back, text, 32));
	EXPECT_EQ(memcmp(bytes, back, 32), 0);
	free(text);
}

TEST(ReallocStrcat, AppendsAndFreesTheOld)
{
	char *text = strdup("abc");

	text = realloc_strcat(text, "defg");
	EXPECT_STREQ(text, "abcdefg");
	// Appending nothing must return the same block, which leaves one pointer to free.
	char *same = realloc_strcat(text, "");
	EXPECT_EQ(same, text);
	free(same);
}

} // namespace
