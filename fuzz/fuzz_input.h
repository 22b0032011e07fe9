// Helpers shared by the fuzz targets: the fuzzer's bytes as texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes as one NUL-terminated text (an embedded NUL ends it early, as
// it would for a C string read from the outside).
inline std::string input_text(const uint8_t *data, size_t size)
{
	return std::string(reinterpret_cast<const char *>(data), size);
}

// The bytes split at every NUL into texts (the last one may be empty).
inline std::vector<std::string> input_texts(const uint8_t *data, size_t size)
{
	std::vector<std::string> parts(1);
	for (size_t i = 0; i < size; i++) {
		if (data[i] == '\0')
			parts.emplace_back();
		else
			parts.back().push_back(static_cast<char>(data[i]));
	}
	return parts;
}
