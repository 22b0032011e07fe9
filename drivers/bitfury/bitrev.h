// Bit reversal of one byte (bit 0 <-> bit 7 ...): the chips take their data
// bytes, and report their result fields, in the opposite bit order.
#pragma once

#include <stdint.h>

constexpr uint8_t bit_reverse(uint8_t b)
{
	b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
	b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
	b = (b & 0xAA) >> 1 | (b & 0x55) << 1;
	return b;
}
