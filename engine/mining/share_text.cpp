// The text a share's result line shows: the hash word, the share's and the
// work's difficulty, and " BLOCK!" for a block, alike for every pool kind.
#include "engine/mining/shares.h"

#include <stdio.h>

#include "engine/stats/format.h"
#include "engine/work/work.h"

uint32_t share_hash_word(const struct work *work)
{
	return (uint32_t)work->hash[24] | (uint32_t)work->hash[25] << 8 |
	       (uint32_t)work->hash[26] << 16 | (uint32_t)work->hash[27] << 24;
}

// A pool may set any difficulty a double holds; the suffixed form takes a
// 64-bit count, so the whole part is clamped into that range first.
static void suffix_difficulty(double diff, char *buf, size_t bufsiz)
{
	const double two64 = 18446744073709551616.0;
	uint64_t whole = 0;
	if (diff >= two64)
		whole = UINT64_MAX;
	else if (diff >= 1)
		whole = (uint64_t)diff;
	suffix_string(whole, buf, bufsiz, 0);
}

std::string share_text(const struct work *work)
{
	char share_diff[16], work_diff[16], text[64];
	suffix_string(work->share_diff, share_diff, sizeof(share_diff), 0);
	suffix_difficulty(work->work_diff, work_diff, sizeof(work_diff));
	snprintf(text, sizeof(text), "%08lx Diff %s/%s%s", (unsigned long)share_hash_word(work),
		 share_diff, work_diff, work->block ? " BLOCK!" : "");
	return text;
}
