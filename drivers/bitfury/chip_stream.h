// The two stream steps every chip exchange shares: sending a job to one
// chain position and reading back what the chip said while it went out.
#pragma once

#include "drivers/bitfury/libbitfury.h"

namespace bitfury
{

// Break, n fast-sync bytes and the job's 76 bytes to 0x3000, transferred;
// spi_txrx's result.
int send_job(int n, const chip_payload *job);
// The 17 reply words of chain position n: the bytes that came back while
// the job's data went out, as little-endian words.
void read_reply(int n, uint32_t reply[CHIP_REPLY_WORDS]);

} // namespace bitfury
