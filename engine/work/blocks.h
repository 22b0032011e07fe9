// Block change detection: the table of previous-block hashes seen, the block
// epoch raised on every new block and long-poll restart, and the network
// difficulty taken from each new block's header.
#pragma once

#include <uthash.h>

struct work;

// One previous-block hash seen (the key is 36 lower-case hex characters).
struct block_entry {
	char hash[40];
	UT_hash_handle hh;
	int block_no;
};

// True when the work's block is known (or the work is exempt), false when it
// announced a new block. May restamp the work's epoch and clears its longpoll flag.
bool test_work_current(struct work *work);

// Start-up: enters the all-zero previous-block hash as block 0 and points
// `current_block` at its text.
void enter_first_block(void);

// Takes the network difficulty from the work's compact "bits" field into
// `current_diff` and `block_diff`. Call with the write side of `blk_lock` held.
void set_blockdiff(const struct work *work);
