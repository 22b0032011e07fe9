// Chip jobs: word layout and the chip's view of the header hash.
#include "emu/job.h"

#include <cstring>

#include "emu/sha256.h"

namespace qxemu {

// Converts a job between its 19-word form and ChipJob, and tests nonces against it by double
// SHA-256. The nonce is word 3 of the second block, so rounds 0..2 come out the same for every
// nonce: job_fill_ms3 stores their result and job_nonce_passes resumes from it at round 3.
ChipJob job_from_words(const uint32_t words[kJobWords]) {
  ChipJob job;
  std::memcpy(job.midstate, words, sizeof job.midstate);
  std::memcpy(job.ms3, words + 8, sizeof job.ms3);
  job.m7 = words[16];
  job.ntime = words[17];
  job.nbits = words[18];
  return job;
}

void job_to_words(const ChipJob &job, uint32_t words[kJobWords]) {
  std::memcpy(words, job.midstate, sizeof job.midstate);
  std::memcpy(words + 8, job.ms3, sizeof job.ms3);
  words[16] = job.m7;
  words[17] = job.ntime;
  words[18] = job.nbits;
}

static void second_block(const ChipJob &job, uint32_t nonce, uint32_t block[16]) {
  std::memset(block, 0, 16 * sizeof(uint32_t));
  block[0] = job.m7;
  block[1] = job.ntime;
  block[2] = job.nbits;
  block[3] = nonce;
  // The 80-byte header leaves 16 bytes for this block, so padding starts at word 4 and the length
  // word is 640 bits.
  block[4] = 0x80000000u;
  block[15] = 80 * 8;
}

void job_fill_ms3(ChipJob &job) {
  uint32_t block[16];
  second_block(job, 0, block);
  uint32_t work[8];
  sha256_rounds(job.midstate, block, 3, work);
  // Stored H first: work[0], which is A, lands in ms3[7]. job_nonce_passes applies the same
  // reversal to get A..H back.
  for (int i = 0; i < 8; i++) job.ms3[i] = work[7 - i];
}

bool job_nonce_passes(const ChipJob &job, uint32_t nonce) {
  uint32_t block[16];
  second_block(job, nonce, block);
  uint32_t work[8];
  for (int i = 0; i < 8; i++) work[i] = job.ms3[7 - i];
  uint32_t first[8];
  sha256_finish_from(job.midstate, work, block, 3, first);
  uint32_t outer[16] = {0};
  std::memcpy(outer, first, sizeof first);
  outer[8] = 0x80000000u;
  outer[15] = 32 * 8;
  uint32_t digest[8];
  sha256_compress(kSha256Init, outer, digest);
  return digest[7] == 0;
}

}  // namespace qxemu
