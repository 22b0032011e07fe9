// The work record: one block header with everything needed to hash it,
// judge its results and submit them, plus the operations that create,
// copy, clone, roll, free and discard records and convert between targets
// and difficulties.
//
// A record belongs to whichever table or queue holds it (at most one, keyed
// by id through hh) and is freed by whoever takes it out for good. Its five
// texts are owned by the record; pool points into the pool table.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <uthash.h>

struct pool;
struct qxpu_info;

// Bytes 80..127 of the header data: SHA-256 padding and the 640-bit length.
#define WORK_PADDING_HEX \
	"000000800000000000000000000000000000000000000000000000000000000000000000000000000000000080020000"

enum {
	WORK_DATA_LEN = 128,
	WORK_HEADER_LEN = 80,
	WORK_NTIME_OFFSET = 68,
	WORK_NONCE_OFFSET = 76,
};

struct work {
	unsigned char data[WORK_DATA_LEN]; // 32 SHA-256 message words, each byte-reversed
	unsigned char midstate[32];        // state after block 0, word 0 first, words little-endian
	unsigned char target[32];          // little-endian 256-bit share target
	unsigned char hash[32];            // double SHA-256 of the header, digest order
	double device_diff;
	uint64_t share_diff;
	int rolls;
	uint32_t next_nonce;
	int thr_id;
	struct pool *pool; // not owned
	struct timeval staged_tv;
	bool mined;
	bool clone;
	int roll_time; // seconds ntime may roll; 0 = not rollable
	bool longpoll;
	bool stale;
	bool mandatory;
	bool block;
	bool queued;
	bool stratum;
	char *job_id; // owned
	char *nonce2; // owned
	char *ntime;  // owned
	double stratum_diff;
	char *nonce1; // owned
	bool gbt;
	char *coinbase; // owned
	int block_txns;
	int work_block;
	int id;
	UT_hash_handle hh;
	double work_diff;
	struct timeval getwork_tv;
	struct timeval getwork_reply_tv;
	struct timeval cloned_tv;
	struct timeval work_start_tv;
	struct timeval work_found_tv;
	char origin_mode; // 'P' 'T' 'L' 'G' 'S' 'B'
};

// A zeroed record with the next id; fatal when memory runs out.
struct work *make_work(void);
// The next work id (for records that are refilled and need a fresh one).
int next_work_id(void);
// Counts one work made here rather than fetched (a roll, a stratum or
// template work) into local_work, under stats_lock.
void count_local_work(void);
// Frees the five texts and zeroes every field, id included.
void clean_work(struct work *w);
void free_work(struct work *w);
// dst becomes a deep copy of src that keeps dst's id and belongs to no table.
void __copy_work(struct work *dst, const struct work *src);
struct work *copy_work(const struct work *src);
struct work *make_clone(const struct work *src);
// Next second of header time; the rolled header gets a fresh id.
void roll_work(struct work *w);
// Frees a work that was never completed, counting it when it was never used.
void discard_work(struct work *w);

void gen_hash(const unsigned char *data, unsigned char hash[32], int len);
void calc_midstate(struct work *w);
// work_diff from a known difficulty, or from the target when known is 0.
void calc_diff(struct work *w, double known);
// The share target of a difficulty: the difficulty-1 target divided by it,
// from the hardest target (all zero) to the easiest (all 0xff).
void set_target(unsigned char target[32], double diff);

struct work *__find_work_bymidstate(struct work *que, const unsigned char *midstate,
				    size_t midstatelen, const unsigned char *data, int offset,
				    size_t datalen);
struct work *find_queued_work_bymidstate(struct qxpu_info *dev, const unsigned char *midstate,
					 size_t midstatelen, const unsigned char *data, int offset,
					 size_t datalen);
