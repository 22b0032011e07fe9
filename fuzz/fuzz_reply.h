// HTTP replies for the fuzz targets: the text before the first NUL is the
// reply's header block, one header line per line as the transfer hands
// them over (line end included); the rest is the body.
#pragma once

#include "pool/http/http_headers.h"

#include <cstdlib>
#include <string>

struct fuzz_reply {
	std::string block;
	std::string body;
};

inline fuzz_reply split_reply(const std::string &text)
{
	size_t nul = text.find('\0');
	if (nul == std::string::npos)
		return {text, ""};
	return {text.substr(0, nul), text.substr(nul + 1)};
}

// Each line of the block through the header callback, as the transfer
// calls it.
inline void read_headers(const std::string &block, struct reply_headers *hi)
{
	size_t at = 0;
	while (at < block.size()) {
		size_t end = block.find('\n', at);
		end = end == std::string::npos ? block.size() : end + 1;
		// Not terminated, as the transfer passes it.
		std::string line = block.substr(at, end - at);
		if (resp_hdr_cb(line.data(), 1, line.size(), hi) != line.size())
			abort(); // a header must never stop the transfer
		at = end;
	}
}
