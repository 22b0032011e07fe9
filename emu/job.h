// A chip job as the chips hold it, and the hash test a nonce must pass.
#pragma once
#include <cstdint>

namespace qxemu {

// The 19 words written to a chip's job address, in write order.
struct ChipJob {
  uint32_t midstate[8];       // chaining value after the header's first block, A..H
  uint32_t ms3[8];            // working variables after rounds 0..2 of the second block, H..A
  uint32_t m7, ntime, nbits;  // message words 0..2 of the second block
};

constexpr int kJobWords = 19;

ChipJob job_from_words(const uint32_t words[kJobWords]);
void job_to_words(const ChipJob &job, uint32_t words[kJobWords]);

// The ms3 words a correct job carries for its midstate and message words.
void job_fill_ms3(ChipJob &job);

// True when the double hash of the job's header with `nonce` ends in 32
// zero bits (its top 32 bits as a little-endian number). Continues from
// the job's ms3, as a chip does, so a job with a wrong ms3 finds nothing.
bool job_nonce_passes(const ChipJob &job, uint32_t nonce);

}  // namespace qxemu
