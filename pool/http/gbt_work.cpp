// Building work from a pool's block template: each work gets the next
// extranonce in its coinbase's input script, so its merkle root and header
// are its own. A template older than a minute is fetched anew first; when
// that fails the old one is used and the next build tries again.
#include <curl/curl.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "pool/http/http_lib.h"
#include "engine/pools/pool.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// gen_gbt_work drives the rest: next_coinbase advances the pool's counter, merkle_root hashes that
// coinbase with the stored transaction hashes, and fill_from_template copies the header fields
// into the work. template_lock is held from the counter step to the end of the copying, so all
// parts come from one template. The refresh here runs before the lock is taken, because storing a
// template takes it for writing.
static void update_gbt(struct pool *pool)
{
	// Declared before the handle is made, so its destructor ends the use only after
	// curl_easy_cleanup at the bottom.
	http_use use;
	CURL *curl = use.ok() ? curl_easy_init() : nullptr;
	int rolltime;

	if (!curl)
		quit(1, "CURL initialisation failed in update_gbt");
	json_t *val = json_rpc_call(curl, pool->rpc_url, pool->rpc_userpass, pool->rpc_req, true,
				    false, &rolltime, pool, false);
	if (val) {
		// This work serves only the decode call and is freed below.
		struct work *work = make_work();
		bool decoded = work_decode(pool, work, val);
		mutex_lock(&stats_lock);
		total_getworks++;
		pool->getworks++;
		mutex_unlock(&stats_lock);
		if (decoded) {
			applog(LOG_LEVEL_DEBUG,
			       "Successfully retrieved and updated GBT from pool %u %s",
			       load_shared(pool->pool_no), pool->rpc_url);
			stamp_shared_time(pool->idle_tv);
		} else {
			applog(LOG_LEVEL_DEBUG,
			       "Successfully retrieved but FAILED to decipher GBT from pool %u %s",
			       load_shared(pool->pool_no), pool->rpc_url);
		}
		json_decref(val);
		free_work(work);
	} else {
		applog(LOG_LEVEL_DEBUG, "FAILED to update GBT from pool %u %s",
		       load_shared(pool->pool_no), pool->rpc_url);
	}
	curl_easy_cleanup(curl);
}

// The template's coinbase with the next extranonce appended to its input
// script; called with template_lock held in its intermediate mode.
static std::vector<unsigned char> next_coinbase(struct pool *pool)
{
	// gbt_decode has checked this text, so index 41 and the end of the script lie within the
	// decoded bytes.
	size_t len = strlen(pool->coinbasetxn) / 2;
	std::vector<unsigned char> original(len), coinbase;

	hex2bin(original.data(), pool->coinbasetxn, len);
	unsigned int script_len = original[41];
	coinbase.assign(original.begin(), original.begin() + 42 + script_len);
	// The counter goes in lowest byte first: 258 is appended as 02 01 00 00.
	uint32_t nonce2 = pool->nonce2_counter++;
	for (int i = 0; i < 4; i++)
		coinbase.push_back((unsigned char)(nonce2 >> (8 * i)));
	coinbase.insert(coinbase.end(), original.begin() + 42 + script_len, original.end());
	// The length byte must cover the four new bytes, or the rest of the coinbase would be read at
	// the wrong place: 100 becomes 104.
	coinbase[41] = (unsigned char)(script_len + 4);

	free(pool->gbt_coinbase);
	pool->gbt_coinbase = static_cast<unsigned char *>(malloc(coinbase.size()));
	if (!pool->gbt_coinbase)
		quit(1, "Failed to malloc gbt_coinbase in gen_gbt_work");
	memcpy(pool->gbt_coinbase, coinbase.data(), coinbase.size());
	pool->gbt_coinbase_len = (int)coinbase.size();
	return coinbase;
}

// Called with template_lock held for reading.
static void merkle_root(const struct pool *pool, const std::vector<unsigned char> &coinbase,
			unsigned char root[32])
{
	int n = pool->txn_count;
	// Room for the coinbase hash, n transaction hashes and one spare slot for the copy made when a
	// level is odd.
	std::vector<unsigned char> slots((size_t)(n + 2) * 32);

	gen_hash(coinbase.data(), slots.data(), (int)coinbase.size());
	if (n)
		memcpy(slots.data() + 32, pool->txn_hashes, (size_t)n * 32);
	// With two transactions m starts at 3: slot 2 is copied to slot 3, two pairs are hashed into
	// slots 0 and 1, then one pair into slot 0. Without transactions the loop is skipped and the
	// coinbase hash is the root.
	for (int m = n + 1; m > 1; m /= 2) {
		if (m % 2) {
			memcpy(&slots[(size_t)m * 32], &slots[(size_t)(m - 1) * 32], 32);
			m++;
		}
		// Each level overwrites the one before: slots 2 and 3 go into slot 1, which has been used
		// already. The first pair's result lands on its own input, so gen_hash must read all 64
		// bytes before it writes.
		for (int i = 0; i < m; i += 2)
			gen_hash(&slots[(size_t)i * 32], &slots[(size_t)(i / 2) * 32], 64);
	}
	memcpy(root, slots.data(), 32);
}

static void fill_from_template(struct pool *pool, struct work *work,
			       const std::vector<unsigned char> &coinbase, unsigned char root[32])
{
	merkle_root(pool, coinbase, root);
	// Bytes 36 to 67 are left for the merkle root, which gen_gbt_work writes afterwards.
	memcpy(work->data, pool->gbt_version, 4);
	memcpy(work->data + 4, pool->previousblockhash, 32);
	memcpy(work->data + 68, pool->curtime, 4);
	memcpy(work->data + 72, pool->gbt_bits, 4);
	memcpy(work->target, pool->gbt_target, 32);
	work->coinbase = bin2hex(coinbase.data(), coinbase.size());
	// The added one is the coinbase.
	work->block_txns = pool->txn_count + 1;
	if (pool->workid) {
		// The work needs its own copy, since the pool's workid is freed when the next template is
		// stored.
		work->job_id = strdup(pool->workid);
		if (!work->job_id)
			quit(1, "Failed to malloc job_id in gen_gbt_work");
	}
}

static void debug_work(const struct work *work)
{
	if (!load_shared(opt_debug))
		return;
	char *header = bin2hex(work->data, sizeof(work->data));
	applog(LOG_LEVEL_DEBUG, "Generated GBT header %s", header);
	applog(LOG_LEVEL_DEBUG, "Work coinbase %s", work->coinbase);
	free(header);
}

void gen_gbt_work(struct pool *pool, struct work *work)
{
	struct timeval now;
	unsigned char root[32];

	qxtime(&now);
	if (now.tv_sec - load_shared_seconds(pool->last_decode_tv) > 60)
		update_gbt(pool);

	// The lock is downgraded, not released, after the coinbase is made. A template stored in
	// between would pair this coinbase with other transactions.
	gated_ilock(&pool->template_lock);
	std::vector<unsigned char> coinbase = next_coinbase(pool);
	gated_dlock(&pool->template_lock);
	fill_from_template(pool, work, coinbase, root);
	gated_runlock(&pool->template_lock);

	// The bytes are turned round within each 4-byte word: root bytes 0 to 3 land at 39 down to 36.
	for (int word = 0; word < 8; word++)
		for (int i = 0; i < 4; i++)
			work->data[36 + 4 * word + i] = root[4 * word + 3 - i];
	// The nonce starts at zero, and the padding then fills bytes 80 to 127.
	memset(work->data + 76, 0, 4);
	hex2bin(work->data + 80, WORK_PADDING_HEX, 48);
	debug_work(work);

	// Follows the last write to the header, since the midstate is derived from it.
	calc_midstate(work);
	work->gbt = true;
	work->longpoll = false;
	work->id = next_work_id();
	work->pool = pool;
	work->origin_mode = 'G';
	work->work_block = current_work_block();
	count_local_work();
	calc_diff(work, 0);
	qxtime(&work->staged_tv);
}
