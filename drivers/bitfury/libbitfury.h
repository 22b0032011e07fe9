// The bitfury chip protocol: chip jobs built from work, chip detection and
// configuration, the exchange pass over the chain, and the decoding and
// re-checking of the nonces the chips report.
#pragma once

#include <stdint.h>

struct work;

// Chain positions the driver keeps state for; detection stops there.
constexpr int BITFURY_MAX_CHIPS = 100;

// A chip job (the first 19 words) plus a nonce word that is not sent.
struct chip_payload {
	uint32_t midstate[8]; // SHA-256 state after the first 64 header bytes, A..H
	uint32_t ms3[8];      // state after rounds 0..2 of the second block, H..A
	uint32_t m7;          // header bytes 64..67
	uint32_t ntime;       // header bytes 68..71
	uint32_t nbits;       // header bytes 72..75
	uint32_t nnonce;
};

constexpr unsigned CHIP_JOB_BYTES = 76;
constexpr int CHIP_REPLY_WORDS = 17; // 16 result slots, then the job word
constexpr int CHIP_RESULT_SLOTS = 16;

struct bitfury_chip_state {
	uint32_t reply[CHIP_REPLY_WORDS];      // words read in the last exchange
	uint32_t last_reply[CHIP_REPLY_WORDS]; // reply at the last job switch after the first pass
	struct work *work;                     // work whose job is queued on the chip
	struct work *prev_work;                // work the chip is running
	int job_changed;                       // the last exchange saw the job word change
	chip_payload payload;                  // job built from work
	chip_payload prev_payload;             // job whose results are checked
	uint32_t nonces[CHIP_RESULT_SLOTS];    // verified nonces, byte-swapped (wire order)
	int nonce_count;
};

// The detection job, also the scratch job of every exchange.
extern chip_payload atrvec;
// Set at the end of the first exchange pass; results are read from then on.
extern bool second_run;

// Oscillator words: the N low bits set. Each build writes its own one.
inline constexpr uint64_t osc48 = (1ULL << 48) - 1;
inline constexpr uint64_t osc49 = (1ULL << 49) - 1;
inline constexpr uint64_t osc50 = (1ULL << 50) - 1;
inline constexpr uint64_t osc51 = (1ULL << 51) - 1;
inline constexpr uint64_t osc52 = (1ULL << 52) - 1;
inline constexpr uint64_t osc53 = (1ULL << 53) - 1;
inline constexpr uint64_t osc54 = (1ULL << 54) - 1;
inline constexpr uint64_t osc55 = (1ULL << 55) - 1;
inline constexpr uint64_t osc56 = (1ULL << 56) - 1;
// The word of this build's oscillator setting (defined per build).
extern const uint64_t bitfury_osc_word;

extern const unsigned char enaconf[4];
extern const unsigned char disconf[4];
extern const unsigned char counters[16];

void config_reg(unsigned r, bool enable);
void ms3_compute(chip_payload *p);
void work_to_payload(chip_payload *p, const work *w);
bool detect_chip(int n);
int libbitfury_detectChips();
// One exchange pass; answers how many chips the bridge's transfers reached.
int libbitfury_sendHashData(bitfury_chip_state *states, int chip_count);
uint32_t decnonce(uint32_t in);
bool rehash(const uint32_t midstate[8], uint32_t m7, uint32_t ntime, uint32_t nbits,
	    uint32_t nnonce);

// The nonce a raw result slot stands for: the first of its candidates that
// `check` passes against the job, which may well be 0.
bool find_slot_nonce(const chip_payload *job, uint32_t slot,
		     bool (*check)(const chip_payload *job, uint32_t nonce), uint32_t *nonce);
// rehash against a job, as find_slot_nonce takes it.
bool rehash_job(const chip_payload *job, uint32_t nonce);
