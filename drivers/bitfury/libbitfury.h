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

// The jobs a chip's state keeps at most: those it may be running and those
// it may hold queued (one of each while every transfer gets through).
constexpr int CHIP_JOBS_KEPT = 4;

// A job a chip may hold, queued or running, or have finished with its
// results not read yet.
struct chip_job {
	chip_payload payload;
	struct work *work; // the driver's; none for the detection job
	double written_at; // end of the first heard exchange that sent it; 0 before
};

// A verified nonce and the work of the job it solves.
struct chip_find {
	struct work *work;
	uint32_t nonce; // host order, as the engine takes it
};

// When a chip's jobs switch, on the monotonic clock (bitfury_seconds). A
// switch shows in a reply as a toggled job word or new results; from two
// switches seen the driver knows a time no job of the chip outlasts, so a
// chip whose switches cancel out in the job word (an even number between
// two replies) is still known to have moved on.
struct chip_timing {
	double last_start;  // start of the last heard exchange
	double switch_from; // start of the window in which the last switch showed; 0: none yet
	double job_bound;   // no job of this chip lasts longer; 0: not known yet
};

struct bitfury_chip_state {
	uint32_t reply[CHIP_REPLY_WORDS];      // words read in the last exchange heard
	uint32_t last_reply[CHIP_REPLY_WORDS]; // the reply heard before it
	struct work *work;                     // work whose job the next exchange sends
	chip_payload payload;                  // job built from work
	// Every job the chip may still report on, in the order they were sent:
	// the chip runs one of jobs[0, running) and holds one of
	// jobs[queued, job_count) queued; the two ranges may share a job.
	chip_job jobs[CHIP_JOBS_KEPT];
	int job_count, running, queued;
	bool heard; // a reply was heard: later ones are compared with it
	chip_timing timing;
	// What the last exchange found, for the driver to hand on:
	int job_changed;                    // the chip may run the job it is sent: it needs another
	chip_find finds[CHIP_RESULT_SLOTS]; // verified nonces, in slot order
	int find_count;
	int bad_results;                           // changed result slots that fit no job
	struct work *finished[CHIP_JOBS_KEPT + 1]; // works the chip is done with
	int finished_count;
};

// The detection job.
extern chip_payload atrvec;
// Seconds on a monotonic clock.
double bitfury_seconds();
// A reply heard in an exchange that ended at `end` showed a switch since
// the last reply heard.
void chip_timing_switch_seen(chip_timing *timing, double end);
// Whether a chip that has held a job queued since `written_at` must have
// started it by `now`, even if its replies show nothing.
bool chip_timing_must_have_switched(const chip_timing *timing, double written_at, double now);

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
// One exchange pass: every chip is sent the job of its work and read back;
// answers how many chips were heard. With stop, the pass ends before any
// chip after the first when stop(arg) says so; the chips left out report
// nothing.
int libbitfury_sendHashData(bitfury_chip_state *states, int chip_count,
			    bool (*stop)(void *) = nullptr, void *arg = nullptr);
// Whether the chip's work has been sent, so the chip may hold its job.
bool chip_work_sent(const bitfury_chip_state *chip);
uint32_t decnonce(uint32_t in);
bool rehash(const uint32_t midstate[8], uint32_t m7, uint32_t ntime, uint32_t nbits,
	    uint32_t nnonce);

// The nonce a raw result slot stands for: the first of its candidates that
// `check` passes against the job, which may well be 0.
bool find_slot_nonce(const chip_payload *job, uint32_t slot,
		     bool (*check)(const chip_payload *job, uint32_t nonce), uint32_t *nonce);
// rehash against a job, as find_slot_nonce takes it.
bool rehash_job(const chip_payload *job, uint32_t nonce);
