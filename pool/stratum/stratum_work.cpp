// Work from a stratum job: the next extranonce2, the coinbase, the merkle
// root and the header, with the share target from the pool's difficulty.
// Every text it converts was checked when the job was stored, so a header
// that still does not convert is a refused job, not the end of the run.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "engine/pools/pool.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// The fatal text when memory runs out while a work is built.
static const char WORK_OOM[] = "Failed to malloc in gen_stratum_work";

static std::string to_hex(const unsigned char *p, size_t len)
{
	char *hex = bin2hex(p, len);
	if (!hex)
		quit(1, "%s", WORK_OOM);
	std::string out(hex);
	free(hex);
	return out;
}

// nonce2_counter as an unsigned little-endian number of n2size bytes.
static std::string next_nonce2(struct pool *pool)
{
	std::vector<unsigned char> bytes((size_t)pool->n2size, 0);
	uint32_t counter = pool->nonce2_counter++;
	for (size_t i = 0; i < bytes.size() && i < 4; i++)
		bytes[i] = (unsigned char)(counter >> (8 * i));
	return to_hex(bytes.data(), bytes.size());
}

static bool append_hex(std::vector<unsigned char> &out, const char *hex)
{
	size_t len = hex ? strlen(hex) / 2 : 0;
	size_t at = out.size();
	out.resize(at + len);
	return hex && hex2bin(out.data() + at, hex, len);
}

// The merkle root with the bytes of each 4-byte word reversed, as hex.
static bool merkle_text(const struct pool *pool, const std::vector<unsigned char> &coinbase,
			std::string &out)
{
	unsigned char pair[64];
	gen_hash(coinbase.data(), pair, (int)coinbase.size());
	for (int i = 0; i < pool->job.merkle_count; i++) {
		if (!pool->job.merkle[i] || !hex2bin(pair + 32, pool->job.merkle[i], 32))
			return false;
		gen_hash(pair, pair, 64);
	}
	unsigned char swapped[32];
	for (int i = 0; i < 32; i++)
		swapped[i] = pair[(i & ~3) + 3 - (i & 3)];
	out = to_hex(swapped, 32);
	return true;
}

static void finish_work(struct pool *pool, struct work *work)
{
	calc_midstate(work);
	set_target(work->target, work->stratum_diff);
	work->pool = pool;
	work->stratum = true;
	work->next_nonce = 0;
	work->id = next_work_id();
	work->longpoll = false;
	work->origin_mode = 'S';
	work->work_block = current_work_block();
	count_local_work();
	calc_diff(work, work->stratum_diff);
	qxtime(&work->staged_tv);
}

bool gen_stratum_work(struct pool *pool, struct work *work)
{
	gated_ilock(&pool->session_lock);
	std::string nonce2 = next_nonce2(pool);
	gated_dlock(&pool->session_lock);

	const struct stratum_job *job = &pool->job;
	std::vector<unsigned char> coinbase;
	bool ok = append_hex(coinbase, job->coinbase1) && append_hex(coinbase, pool->nonce1) &&
		  append_hex(coinbase, nonce2.c_str()) && append_hex(coinbase, job->coinbase2);
	std::string merkle, header;
	if (ok)
		ok = merkle_text(pool, coinbase, merkle);
	if (ok) {
		header = std::string(job->bbversion) + job->prev_hash + merkle + job->ntime +
			 job->nbit + "00000000" + WORK_PADDING_HEX;
		work->stratum_diff = job->diff;
		work->job_id = copy_text_or_quit(text_or_empty(job->job_id), WORK_OOM);
		work->nonce1 = copy_text_or_quit(text_or_empty(pool->nonce1), WORK_OOM);
		work->ntime = copy_text_or_quit(text_or_empty(job->ntime), WORK_OOM);
		work->nonce2 = copy_text_or_quit(nonce2.c_str(), WORK_OOM);
	}
	gated_runlock(&pool->session_lock);

	if (ok && load_shared(opt_debug)) {
		applog(LOG_LEVEL_DEBUG, "Generated stratum merkle %s", merkle.c_str());
		applog(LOG_LEVEL_DEBUG, "Generated stratum header %s", header.c_str());
		applog(LOG_LEVEL_DEBUG, "Work job_id %s nonce2 %s ntime %s", work->job_id,
		       work->nonce2, work->ntime);
	}
	if (!ok || header.size() != 2 * WORK_DATA_LEN ||
	    !hex2bin(work->data, header.c_str(), WORK_DATA_LEN)) {
		applog(LOG_LEVEL_ERROR, "Failed to convert header to data in gen_stratum_work");
		for (char **text : {&work->job_id, &work->nonce1, &work->ntime, &work->nonce2}) {
			free(*text);
			*text = NULL;
		}
		store_shared(pool->stratum_notify, false);
		return false;
	}
	finish_work(pool, work);
	return true;
}
