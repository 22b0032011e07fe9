// Unit-suffixed numbers, date stamps and bounded appending.
#include "engine/stats/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace
{

struct suffix_case {
	uint64_t val;
	int sigdigits;
	const char *text;
};

const suffix_case suffix_cases[] = {
	{0, 0, "0"},
	{999, 0, "999"},
	{1000, 0, "1K"},
	{1500, 0, "1.5K"},
	{1234567, 0, "1.23M"},
	{12345678901ULL, 0, "12.3G"},
	{1000000000000ULL, 0, "1T"},
	{2500000000000000ULL, 0, "2.5P"},
	{18446744073709551615ULL, 0, "18.4E"},
	{0, 4, "0.000"},
	{999, 4, "999.0"},
	{1000, 4, "1.000K"},
	{1234567, 4, "1.234M"},
	{12345678, 4, "12.35M"},
	{123456789, 4, "123.5M"},
	// Truncation below the suffix keeps three decimals only.
	{1999999, 4, "1.999M"},
	{5, 3, "5.00"},
	// More integer digits than significant ones: no decimals, not six.
	{999, 1, "999"},
};

TEST(SuffixString, ScalesAndFormats)
{
	for (const suffix_case &c : suffix_cases) {
		char buf[32];
		suffix_string(c.val, buf, sizeof(buf), c.sigdigits);
		EXPECT_STREQ(buf, c.text) << c.val << " with " << c.sigdigits << " digits";
	}
}

TEST(SuffixString, CutsToBuffer)
{
	char buf[4];
	suffix_string(1234567, buf, sizeof(buf), 4);
	EXPECT_STREQ(buf, "1.2");
}

TEST(GetDatestamp, LocalTimeFields)
{
	struct timeval tv = {1700000000, 999999};
	time_t secs = tv.tv_sec;
	struct tm tm;
	ASSERT_NE(localtime_r(&secs, &tm), nullptr);
	char expect[64];
	snprintf(expect, sizeof(expect), "[%d-%02d-%02d %02d:%02d:%02d]", tm.tm_year + 1900,
		 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

	char buf[40];
	get_datestamp(buf, sizeof(buf), &tv);
	EXPECT_STREQ(buf, expect);
	EXPECT_EQ(strlen(buf), 21u);
}

TEST(GetDatestamp, BeyondYear2038)
{
	struct timeval tv = {};
	tv.tv_sec = (time_t)4102444800LL; // 2100-01-01 00:00:00 UTC
	char buf[40];
	get_datestamp(buf, sizeof(buf), &tv);
	// Local time zones shift the day by at most one.
	EXPECT_TRUE(strncmp(buf, "[2100-01-01", 11) == 0 || strncmp(buf, "[2099-12-31", 11) == 0)
		<< buf;
}

TEST(Tailsprintf, AppendsAndStaysBounded)
{
	char buf[16] = "BF0 ";
	tailsprintf(buf, sizeof(buf), "%d:%s", 42, "ab");
	EXPECT_STREQ(buf, "BF0 42:ab");

	tailsprintf(buf, sizeof(buf), "%s", "0123456789");
	EXPECT_STREQ(buf, "BF0 42:ab012345");
	EXPECT_EQ(strlen(buf), sizeof(buf) - 1);

	// A full buffer takes nothing more and stays terminated.
	tailsprintf(buf, sizeof(buf), "%s", "x");
	EXPECT_STREQ(buf, "BF0 42:ab012345");
}

} // namespace
