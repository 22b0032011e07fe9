// Hex helpers for the tests, independent of the code under test.
#pragma once

#include <string>
#include <vector>

inline std::vector<unsigned char> unhex(const std::string &hex)
{
	std::vector<unsigned char> bytes;

	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
	return bytes;
}

inline std::string tohex(const unsigned char *p, size_t len)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;

	for (size_t i = 0; i < len; i++) {
		text += digits[p[i] >> 4];
		text += digits[p[i] & 15];
	}
	return text;
}
