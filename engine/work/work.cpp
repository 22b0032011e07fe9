// Work record lifecycle: creation with unique ids, cleaning, deep copies,
// clones, ntime rolling and discarding.
#include "engine/work/work.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/sha2.h"
#include "support/util.h"
#include "support/shared.h"

// Ids come from total_work under the write side of control_lock, so a
// caller already holding stgd_lock may take one (never the other order).
int next_work_id(void)
{
	gated_wlock(&control_lock);
	int id = total_work++;
	gated_wunlock(&control_lock);
	return id;
}

void count_local_work(void)
{
	mutex_lock(&stats_lock);
	local_work++;
	mutex_unlock(&stats_lock);
}

struct work *make_work(void)
{
	struct work *w = static_cast<struct work *>(calloc(1, sizeof(struct work)));
	if (!w)
		quit(1, "Failed to calloc work in make_work");
	w->id = next_work_id();
	return w;
}

void clean_work(struct work *w)
{
	free(w->job_id);
	free(w->nonce2);
	free(w->ntime);
	free(w->coinbase);
	free(w->nonce1);
	memset(w, 0, sizeof(*w));
}

void free_work(struct work *w)
{
	clean_work(w);
	free(w);
}

// The fatal text when a copy finds no memory.
static const char COPY_OOM[] = "Failed to strdup in __copy_work";

void __copy_work(struct work *dst, const struct work *src)
{
	int id = dst->id;

	clean_work(dst);
	memcpy(dst, src, sizeof(*dst));
	dst->id = id;
	// The copy sits in no table, whatever src is in.
	memset(&dst->hh, 0, sizeof(dst->hh));
	dst->job_id = copy_text_or_quit(src->job_id, COPY_OOM);
	dst->nonce2 = copy_text_or_quit(src->nonce2, COPY_OOM);
	dst->ntime = copy_text_or_quit(src->ntime, COPY_OOM);
	dst->coinbase = copy_text_or_quit(src->coinbase, COPY_OOM);
	dst->nonce1 = copy_text_or_quit(src->nonce1, COPY_OOM);
}

struct work *copy_work(const struct work *src)
{
	struct work *w = make_work();
	__copy_work(w, src);
	return w;
}

struct work *make_clone(const struct work *src)
{
	struct work *w = copy_work(src);
	w->clone = true;
	qxtime(&w->cloned_tv);
	w->longpoll = false;
	w->mandatory = false;
	// One second older than its source, so it is taken first.
	w->staged_tv.tv_sec -= 1;
	return w;
}

void roll_work(struct work *w)
{
	count_local_work();
	w->rolls++;

	unsigned char *p = w->data + WORK_NTIME_OFFSET;
	uint32_t ntime = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
	ntime++; // wraps at 2^32
	p[0] = ntime >> 24;
	p[1] = ntime >> 16;
	p[2] = ntime >> 8;
	p[3] = ntime;

	w->next_nonce = 0;
	applog(LOG_LEVEL_DEBUG, "Successfully rolled work");
	w->id = next_work_id();
}

void discard_work(struct work *w)
{
	if (!w->clone && !w->rolls && !w->mined) {
		mutex_lock(&stats_lock);
		if (w->pool)
			w->pool->discarded_work++;
		total_discarded++;
		mutex_unlock(&stats_lock);
		applog(LOG_LEVEL_DEBUG, "Discarded work");
	} else {
		applog(LOG_LEVEL_DEBUG, "Discarded cloned or rolled work");
	}
	free_work(w);
}

void gen_hash(const unsigned char *data, unsigned char hash[32], int len)
{
	unsigned char first[32];

	sha2(data, len, first);
	sha2(first, 32, hash);
}

static uint32_t swab32(uint32_t v)
{
	return __builtin_bswap32(v);
}

void calc_midstate(struct work *w)
{
	uint32_t block0[16];
	sha2_ctx ctx;

	// The stored words are byte-reversed; SHA-256 wants the header bytes.
	memcpy(block0, w->data, sizeof(block0));
	for (uint32_t &word : block0)
		word = swab32(word);
	sha2_starts(&ctx);
	sha2_update(&ctx, reinterpret_cast<const unsigned char *>(block0), sizeof(block0));
	for (int i = 0; i < 8; i++) {
		uint32_t s = ctx.state[i];
		unsigned char *out = w->midstate + 4 * i;
		out[0] = s;
		out[1] = s >> 8;
		out[2] = s >> 16;
		out[3] = s >> 24;
	}
}

// Difficulty statistics of the work's pool; several threads build work for
// one pool, so they change under stats_lock like the pool's other counters.
static void note_pool_diff(struct pool_stats *stats, double diff)
{
	mutex_lock(&stats_lock);
	stats->last_diff = diff;
	if (diff == stats->min_diff) {
		stats->min_diff_count++;
	} else if (stats->min_diff == 0 || diff < stats->min_diff) {
		stats->min_diff = diff;
		stats->min_diff_count = 1;
	}
	if (diff == stats->max_diff) {
		stats->max_diff_count++;
	} else if (diff > stats->max_diff) {
		stats->max_diff = diff;
		stats->max_diff_count = 1;
	}
	mutex_unlock(&stats_lock);
}

void calc_diff(struct work *w, double known)
{
	if (known > 0) {
		w->work_diff = known;
	} else {
		long double value = 0;
		for (int i = 31; i >= 0; i--)
			value = value * 256 + w->target[i];
		if (value == 0)
			w->work_diff = 1;
		else
			w->work_diff = (double)(ldexpl(1.0L, 224) / value);
	}
	note_pool_diff(&w->pool->stats, w->work_diff);
}

// Writes h shifted left by shift bits into the little-endian 256-bit
// target; bits that fall below bit 0 are dropped.
static void place_bits(unsigned char target[32], uint64_t h, int shift)
{
	if (shift < 0) {
		h = -shift < 64 ? h >> -shift : 0;
		shift = 0;
	}
	for (int bit = 0; bit < 64; bit++) {
		if (h >> bit & 1) {
			int at = shift + bit;
			target[at / 8] |= (unsigned char)(1 << (at % 8));
		}
	}
}

void set_target(unsigned char target[32], double diff)
{
	// 0xFFFF * 2^48: the difficulty-1 target's top 64 bits, which sit in
	// bytes 20 to 27 (bits 160 to 223).
	const double diff1 = 18446462598732840960.0;
	const double two64 = 18446744073709551616.0;
	const int top64_bit = 160;

	memset(target, 0, 32);
	double q = diff > 0 ? diff1 / diff : 0;
	if (!(diff > 0)) {
		// No difficulty at all: the easiest target of the 64-bit form.
		memset(target, 0xff, 28);
	} else if (q >= 1 && q < two64) {
		uint64_t h = (uint64_t)q;
		for (int i = 0; i < 8; i++)
			target[20 + i] = h >> (8 * i);
	} else if (q > 0) {
		// Below difficulty 65535/65536 the target passes 2^224, above
		// about 1.8e19 it falls below 2^160: the quotient's 64 leading
		// bits go where its exponent puts them.
		int exp = 0;
		if (isfinite(q))
			frexp(q, &exp);
		int shift = exp - 64;
		if (!isfinite(q) || top64_bit + shift + 64 > 256)
			memset(target, 0xff, 32); // the easiest target there is
		else
			place_bits(target, (uint64_t)ldexp(q, -shift), top64_bit + shift);
	}
	// A quotient of 0 (an infinite difficulty) leaves the hardest target.

	if (load_shared(opt_debug)) {
		char *hex = bin2hex(target, 32);
		applog(LOG_LEVEL_DEBUG, "Generated target %s", hex);
		free(hex);
	}
}

struct work *__find_work_bymidstate(struct work *que, const unsigned char *midstate,
				    size_t midstatelen, const unsigned char *data, int offset,
				    size_t datalen)
{
	struct work *w, *tmp;

	HASH_ITER(hh, que, w, tmp)
	{
		if (w->queued && memcmp(w->midstate, midstate, midstatelen) == 0 &&
		    memcmp(w->data + offset, data, datalen) == 0)
			return w;
	}
	return nullptr;
}

struct work *find_queued_work_bymidstate(struct qxpu_info *dev, const unsigned char *midstate,
					 size_t midstatelen, const unsigned char *data, int offset,
					 size_t datalen)
{
	rd_lock(&dev->queue_lock);
	struct work *w = __find_work_bymidstate(dev->queued_work, midstate, midstatelen, data,
						offset, datalen);
	rw_unlock(&dev->queue_lock);
	return w;
}
