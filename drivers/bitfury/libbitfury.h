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

// The jobs a chip's state keeps at most: those it may be running and the
// one it holds queued. A job stays until the chip has surely started a
// later one, so a work restart or two within one job add a job each.
constexpr int CHIP_JOBS_KEPT = 6;
// The nonces of a job already handed on that its state remembers; a job
// of 2^32 nonces at difficulty 1 finds one on average.
constexpr int CHIP_NONCES_KEPT = 16;

// A job a chip may hold, queued or running, or have finished with its
// results not read yet.
struct chip_job {
	chip_payload payload;
	struct work *work; // the driver's; none for the detection job
	int seq;           // the order in which the chip was sent its jobs; 0: detection
	// A heard exchange carried it: from the end of that exchange on, the
	// chip holds it or a later job queued.
	bool written;
	uint32_t handed[CHIP_NONCES_KEPT]; // nonces already handed on, so none goes twice
	int handed_count;
};

// A verified nonce and the work of the job it solves.
struct chip_find {
	struct work *work;
	uint32_t nonce; // host order, as the engine takes it
};

// A chip's reply is latched while its job goes out, before that job's
// write is complete; a chip that finishes its job in between starts the
// job it held queued before. So what a reply proves, the state keeps as
// the jobs the chip may still be running: jobs[0] is the earliest, and
// only a proof that the chip started a later one drops it. A toggled job
// word proves a switch since the last reply heard, into the job held
// queued when that reply was latched or a later one; a result that fits a
// job proves the chip started it, whenever chips post their results.
struct bitfury_chip_state {
	uint32_t reply[CHIP_REPLY_WORDS];      // words read in the last exchange heard
	uint32_t last_reply[CHIP_REPLY_WORDS]; // the reply heard before it
	struct work *work;                     // work whose job the next exchange sends
	chip_payload payload;                  // job built from work
	// Every job the chip may still report on, in the order they were sent;
	// the last is the one it holds queued.
	chip_job jobs[CHIP_JOBS_KEPT];
	int job_count;
	int next_seq;
	// The job the chip surely held queued (or a later one) when the last
	// heard reply was latched.
	int latched_floor;
	bool heard; // a reply was heard: later ones are compared with it
	// What the last exchange found, for the driver to hand on:
	int job_changed; // the chip is taken to run the job it is sent: it needs another
	chip_find finds[CHIP_RESULT_SLOTS]; // verified nonces, in slot order
	int find_count;
	chip_find repeats[CHIP_RESULT_SLOTS]; // nonces of a job run again, handed on before
	int repeat_count;
	int bad_results;                           // changed result slots that fit no job
	struct work *finished[CHIP_JOBS_KEPT + 1]; // works the chip is done with
	int finished_count;
};

// The detection job.
extern chip_payload atrvec;
// Seconds on a monotonic clock.
double bitfury_seconds();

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
