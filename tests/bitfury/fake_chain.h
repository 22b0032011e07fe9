// A chain of chips behind the fake bridge for the driver's unit tests, and
// the benchmark block's job with the nonce that solves it.
#pragma once

#include "drivers/bitfury/bitrev.h"
#include "drivers/bitfury/libbitfury.h"

#include <array>
#include <stdint.h>
#include <string.h>
#include <vector>

// The benchmark block's job: its midstate and the three header words after
// the first 64 bytes, and a nonce that solves it.
inline chip_payload benchmark_job()
{
	chip_payload job = {};
	const uint32_t midstate[8] = {0xaf3a7e86, 0xa0af8337, 0x282c33b5, 0x3e89a9ed,
				      0x8146b60a, 0x344f71c2, 0x0e89745a, 0x16b3042b};
	memcpy(job.midstate, midstate, sizeof midstate);
	job.m7 = 0x9e954d18;
	job.ntime = 0x5ff1444e;
	job.nbits = 0xe5e1081a;
	return job;
}
constexpr uint32_t BENCHMARK_NONCE = 0xef8b187d;

// The raw slot value whose decoded base is `base`: decnonce run backwards.
inline uint32_t encode_slot(uint32_t base)
{
	uint32_t out = base + 0x800004;
	uint32_t r = (out & 0x3FFFFF) << 2 | ((out >> 23) & 1) | ((out >> 22) & 1) << 1;
	uint32_t bytes = 0;
	for (int i = 0; i < 3; i++)
		bytes |= (uint32_t)bit_reverse((r >> (8 * i)) & 0xFF) << (8 * i);
	return bytes << 8 | out >> 24;
}

// A chain behind the fake bridge: chip i answers reply[i] while its job's
// data goes out.
// With `toggling`, a chip's job word flips each time a stream reaches it;
// positions past the chain answer `beyond` as their job word.
struct FakeChain {
	std::vector<std::array<uint32_t, CHIP_REPLY_WORDS>> reply;
	bool toggling = false;
	uint32_t beyond = 0;
	uint8_t byte_at(const std::vector<uint8_t> &sent, size_t pos)
	{
		size_t chip = 0;
		while (1 + chip < sent.size() && sent[1 + chip] == 0x05)
			chip++;
		size_t start = 4 + chip;
		if (pos < start || pos >= start + 4 * CHIP_REPLY_WORDS)
			return 0;
		if (chip >= reply.size())
			return pos >= start + 64 ? (uint8_t)(beyond >> (8 * (pos - start - 64)))
						 : 0;
		if (toggling && pos == start)
			reply[chip][16] = ~reply[chip][16];
		return ((const uint8_t *)reply[chip].data())[pos - start];
	}
};
