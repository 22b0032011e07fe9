// Nonce check and share results: every nonce a driver hands in is re-hashed,
// counted as a hardware error or a share, tested against the work's target and
// handed on for submission; the pool's verdict is counted, logged and written
// to the share log here.
#pragma once

#include <stdint.h>
#include <jansson.h>
#include <string>

#include "engine/mining/nonce.h"

struct work;

// Records the pool's verdict on one share. val is the whole reply, res and err
// its "result" and "error" members (any may be null). hashshow and worktime are
// the caller's texts, only printed.
void share_result(json_t *val, json_t *res, json_t *err, const struct work *work,
		  const char *hashshow, bool resubmit, const char *worktime);

// A pool's reject reason made safe for the console and the share log: at most
// maxlen characters, with commas, line breaks and control characters replaced.
std::string clean_reject_reason(const char *reason, size_t maxlen);

// The word of hash bytes 24..27 (little-endian) that share lines show.
uint32_t share_hash_word(const struct work *work);
// "%08lx Diff %s/%s%s": the hash word, the share's and the work's difficulty
// in the suffixed form, and " BLOCK!" for a share that solves a block.
std::string share_text(const struct work *work);

// Counts a share that never reached its pool as stale (pool and totals).
void count_stale_share(const struct work *share);

// A share found on benchmark work: counted as accepted through share_result,
// never submitted. Takes over the copy.
void count_benchmark_share(struct work *copy);
