// Whole-number parameters: a text that is not a number, or one too large
// for an int, is refused instead of being read as 0 or wrapping.
#include "api/numbers.h"

#include <climits>

static bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool parse_whole_number(std::string_view text, int *value)
{
	size_t i = 0, n = text.size();
	while (i < n && is_blank(text[i]))
		i++;
	bool negative = false;
	if (i < n && (text[i] == '+' || text[i] == '-'))
		negative = text[i++] == '-';
	size_t digits = i;
	long long v = 0;
	while (i < n && text[i] >= '0' && text[i] <= '9') {
		v = v * 10 + (text[i++] - '0');
		if (v > (long long)INT_MAX + 1)
			return false;
	}
	if (i == digits)
		return false;
	while (i < n && is_blank(text[i]))
		i++;
	if (i != n)
		return false;
	if (negative)
		v = -v;
	if (v > INT_MAX || v < INT_MIN)
		return false;
	*value = (int)v;
	return true;
}
