// Block change detection: every work item's previous-block hash is looked up
// in a small table of the blocks seen; an unknown one means the network found
// a new block, so older work goes stale and the mining threads restart.
#include "engine/work/blocks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/work/staging.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// Enough entries to recognise work of the last few blocks without letting
// the table grow for a long run.
static const unsigned int max_block_entries = 7;
static const char first_block_key[] = "000000000000000000000000000000000000";

// The key of a work item: 18 bytes of its previous-block hash field.
static void block_key(const struct work *work, char key[40])
{
	char *hex = bin2hex(work->data + 8, 18);
	snprintf(key, 40, "%s", hex);
	free(hex);
}

void enter_first_block(void)
{
	struct block_entry *entry = (struct block_entry *)calloc(1, sizeof(*entry));
	if (!entry)
		quit(1, "main OOM");
	snprintf(entry->hash, sizeof(entry->hash), "%s", first_block_key);
	entry->block_no = 0;
	wr_lock(&blk_lock);
	HASH_ADD_STR(blocks, hash, entry);
	rw_unlock(&blk_lock);
	current_block = entry->hash;
}

// The compact target's bits 160 to 223: mantissa m shifted by 8 * (e - 3)
// bits, then by -160.
static uint64_t bits_to_diff_word(uint32_t bits)
{
	int exponent = bits >> 24;
	uint64_t mantissa = bits & 0xffffff;
	int shift = 8 * (exponent - 3) - 160;
	uint64_t d;

	if (shift >= 64)
		d = 0;
	else if (shift >= 0)
		d = mantissa << shift;
	else if (shift > -64)
		d = mantissa >> -shift;
	else
		d = 0;
	return d ? d : 1;
}

void set_blockdiff(const struct work *work)
{
	const unsigned char *b = work->data + 72;
	uint32_t bits =
		((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
	int exponent = bits >> 24;

	if (exponent < 4 || exponent > 31)
		return;
	uint64_t d = bits_to_diff_word(bits);
	suffix_string(0xFFFF000000000000ULL / d, block_diff, sizeof(block_diff), 0);
	double diff = 18446462598732840960.0 / (double)d;
	if (diff != current_diff) {
		current_diff = diff;
		applog(LOG_LEVEL_NOTICE, "Network diff set to %s", block_diff);
	}
}

static int block_sort(const struct block_entry *a, const struct block_entry *b)
{
	return (a->block_no > b->block_no) - (a->block_no < b->block_no);
}

// What recording a new block leaves for the caller's messages.
struct recorded_block {
	int block_no;      // number of the new entry
	int deleted_block; // number of the entry dropped, 0 when none was
	char diff_text[sizeof(block_diff)];
};

// Adds the new block, dropping the oldest entry once the table is full.
// Several producers may bring work of the same new block at once: the key is
// looked up again under the write lock, so only the first records it (and
// raises the epoch); false tells a later one that the block is known now.
static bool record_block(struct block_entry *entry, const struct work *work,
			 struct recorded_block *recorded)
{
	struct block_entry *found = NULL;

	wr_lock(&blk_lock);
	HASH_FIND_STR(blocks, entry->hash, found);
	if (found) {
		rw_unlock(&blk_lock);
		return false;
	}
	recorded->deleted_block = 0;
	if (HASH_COUNT(blocks) >= max_block_entries) {
		HASH_SORT(blocks, block_sort);
		struct block_entry *oldest = blocks;
		recorded->deleted_block = oldest->block_no;
		HASH_DEL(blocks, oldest);
		free(oldest);
	}
	entry->block_no = recorded->block_no = new_blocks++;
	HASH_ADD_STR(blocks, hash, entry);
	set_blockdiff(work);
	memcpy(recorded->diff_text, block_diff, sizeof(block_diff));
	rw_unlock(&blk_lock);
	return true;
}

// current_fullhash: the previous-block hash field in reverse word order.
// The short form is also copied to shown[17] for the caller's message.
static void set_current_hash(const struct work *work, char shown[17])
{
	unsigned char prev[32];
	for (int word = 0; word < 8; word++)
		memcpy(prev + 4 * word, work->data + 4 + 4 * (7 - word), 4);
	char *fullhash = bin2hex(prev, 32);
	char *hash = (char *)calloc(17, 1);
	if (!hash)
		quit(1, "test_work_current OOM");
	memcpy(hash, fullhash + 12, 16);
	memcpy(shown, hash, 17);

	gated_wlock(&ch_lock);
	qxtime(&block_timeval);
	free(current_hash);
	current_hash = hash;
	free(current_fullhash);
	current_fullhash = fullhash;
	gated_wunlock(&ch_lock);
}

static const char *protocol_label(const struct work *work)
{
	return work_protocol(work)->label;
}

static bool known_block(struct work *work)
{
	if (work->longpoll) {
		work->work_block = next_work_block();
		if (work->pool == current_pool()) {
			applog(LOG_LEVEL_NOTICE, "%sLONGPOLL from pool %d requested work restart",
			       protocol_label(work), load_shared(work->pool->pool_no));
			restart_threads();
		}
	}
	work->longpoll = false;
	return true;
}

static bool new_block(struct work *work, const char *key)
{
	struct block_entry *entry = (struct block_entry *)calloc(1, sizeof(*entry));
	if (!entry)
		quit(1, "test_work_current OOM");
	snprintf(entry->hash, sizeof(entry->hash), "%s", key);

	struct recorded_block recorded;
	if (!record_block(entry, work, &recorded)) {
		free(entry);
		return known_block(work);
	}
	if (recorded.deleted_block)
		applog(LOG_LEVEL_DEBUG, "Deleted block %d from database", recorded.deleted_block);
	char shown[17];
	set_current_hash(work, shown);
	applog(LOG_LEVEL_INFO, "New block: %s... diff %s", shown, recorded.diff_text);

	// The first block seen after start only records itself.
	if (recorded.block_no == 0)
		return false;
	work->work_block = next_work_block();
	if (!work_protocol(work)->announces_blocks) {
		if (work->longpoll)
			applog(LOG_LEVEL_NOTICE, "%sLONGPOLL from pool %d detected new block",
			       protocol_label(work), load_shared(work->pool->pool_no));
		else if (load_shared(have_longpoll))
			applog(LOG_LEVEL_NOTICE, "New block detected on network before longpoll");
		else
			applog(LOG_LEVEL_NOTICE, "New block detected on network");
	}
	restart_threads();
	work->longpoll = false;
	return false;
}

bool test_work_current(struct work *work)
{
	if (work->mandatory)
		return true;

	char key[40];
	block_key(work, key);
	if (!strcmp(key, first_block_key))
		return true;

	rd_lock(&blk_lock);
	struct block_entry *found = NULL;
	HASH_FIND_STR(blocks, key, found);
	rw_unlock(&blk_lock);

	if (found)
		return known_block(work);
	return new_block(work, key);
}
