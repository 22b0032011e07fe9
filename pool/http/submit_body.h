// The request bodies of HTTP share submissions: a getwork share posts its
// 128 bytes of header data, a block-template share the block in the short
// form that "submit/coinbase" allows (header, transaction count, coinbase).
#pragma once

#include <string>

struct work;

// The whole body, with its closing newline.
std::string submit_body(const struct work *work);

// The block's transaction count in the block format's variable-length
// integer, as hex ("0a", "fd2c01", "fe...").
std::string varint_hex(unsigned int count);
