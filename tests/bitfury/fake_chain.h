// A chain of chips behind the fake bridge for the driver's unit tests, and
// the benchmark block's job with the nonce that solves it.
#pragma once

#include "drivers/bitfury/bitrev.h"
#include "drivers/bitfury/libbitfury.h"
#include "support/sha2.h"

#include <array>
#include <stdint.h>
#include <stdio.h>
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

// The job of a block header given as the hex text of its first 76 bytes:
// the SHA-256 state after its first 64 bytes, then three big-endian words.
inline chip_payload job_of_header(const char *hex76)
{
	unsigned char header[76];
	for (int i = 0; i < 76; i++) {
		unsigned byte;
		sscanf(hex76 + 2 * i, "%2x", &byte);
		header[i] = (unsigned char)byte;
	}
	sha2_ctx ctx;
	sha2_starts(&ctx);
	sha2_update(&ctx, header, 64);
	chip_payload job = {};
	memcpy(job.midstate, ctx.state, sizeof job.midstate);
	auto be32 = [&](int at) {
		return (uint32_t)header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 |
		       header[at + 3];
	};
	job.m7 = be32(64);
	job.ntime = be32(68);
	job.nbits = be32(72);
	return job;
}

// A second solved header (a block template's) beside the benchmark block.
inline chip_payload template_job()
{
	return job_of_header("0200000007d800206f13c917b7debedcd1ef14b272a37f72f0885db2aa0500000000"
			     "00008fa3e7cf262b776f715c690d44b4b0e6708a900f0551ae462a965b9907dd29"
			     "8f5ff1444ee5e1081a");
}
constexpr uint32_t TEMPLATE_NONCE = 0xeae04ace;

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
