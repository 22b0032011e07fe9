// Storing a block template. Every field is checked before anything is
// stored: hex fields of their exact lengths, transactions with even-length
// hex data, and a coinbase long enough for the extranonce to go into its
// input script. A template that fails is refused and the old one stays.
#include <jansson.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "pool/http/work_decode.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// The fields of a template, read and checked before any of them is stored.
struct gbt_fields {
	// Borrowed from the JSON reply, so this record must not outlive it. After read_fields succeeds
	// only workid may be null.
	const char *previousblockhash, *target, *coinbasetxn, *longpollid, *bits, *workid;
	json_int_t expires, version, curtime;
	bool submitold;
	const json_t *transactions;
	// One 32-byte hash for each transaction and a zeroed slot after the last; empty when the
	// template has no transaction array.
	std::vector<unsigned char> txn_hashes;
};

static const char *text_of(const json_t *res, const char *key)
{
	return json_string_value(json_object_get(res, key));
}

// The jansson getters answer null or 0 for a missing key and for a value of the wrong type, so the
// single test at the end catches both. It also refuses an expires, version or curtime that is
// really 0. A missing workid, submitold or transactions is accepted.
static bool read_fields(const json_t *res, struct gbt_fields *f)
{
	f->previousblockhash = text_of(res, "previousblockhash");
	f->target = text_of(res, "target");
	f->coinbasetxn = text_of(json_object_get(res, "coinbasetxn"), "data");
	f->longpollid = text_of(res, "longpollid");
	f->bits = text_of(res, "bits");
	f->workid = text_of(res, "workid");
	f->expires = json_integer_value(json_object_get(res, "expires"));
	f->version = json_integer_value(json_object_get(res, "version"));
	f->curtime = json_integer_value(json_object_get(res, "curtime"));
	f->submitold = json_is_true(json_object_get(res, "submitold"));
	f->transactions = json_object_get(res, "transactions");
	return f->previousblockhash && f->target && f->coinbasetxn && f->longpollid && f->bits &&
	       f->expires && f->version && f->curtime;
}

// The length is tested first, so hex2bin runs only on text with two characters for each byte of
// buf. The decoded bytes are dropped; store_fields decodes the text again.
static bool hex_of_length(const char *text, size_t bytes)
{
	std::vector<unsigned char> buf(bytes);
	return strlen(text) == 2 * bytes && hex2bin(buf.data(), text, bytes);
}

// The coinbase must hold its 41 bytes of version, input count and prevout,
// the script length byte and the script; the length plus the 4 bytes of
// extranonce must still fit that byte.
static const char *coinbase_problem(const char *hex)
{
	size_t len = strlen(hex);
	// 84 digits are 42 bytes, just enough for the script length at index 41 to be read below.
	if (len % 2 || len < 84)
		return "coinbasetxn too short or of odd length";
	std::vector<unsigned char> coinbase(len / 2);
	if (!hex2bin(coinbase.data(), hex, coinbase.size()))
		return "coinbasetxn is not hex";
	unsigned int script_len = coinbase[41];
	// 251 plus 4 is 255, the most one byte can hold. A script length of 100 needs a coinbase of at
	// least 142 bytes. next_coinbase relies on both limits without testing again.
	if (script_len > 251 || 42 + script_len > coinbase.size())
		return "coinbasetxn script length out of range";
	return nullptr;
}

// Fills txn_hashes in the order of the array and stops at the first bad transaction. Without an
// array nothing is refused, and the template is stored with a transaction count of 0.
static const char *hash_transactions(struct gbt_fields *f)
{
	if (!json_is_array(f->transactions))
		return nullptr;
	size_t n = json_array_size(f->transactions);
	// Three transactions take 128 bytes, of which the last 32 stay zero.
	f->txn_hashes.assign((n + 1) * 32, 0);
	for (size_t i = 0; i < n; i++) {
		const char *hex = text_of(json_array_get(f->transactions, i), "data");
		if (!hex || strlen(hex) % 2)
			return "a transaction without even-length hex data";
		std::vector<unsigned char> txn(strlen(hex) / 2);
		if (!hex2bin(txn.data(), hex, txn.size()))
			return "a transaction that is not hex";
		gen_hash(txn.data(), &f->txn_hashes[i * 32], (int)txn.size());
	}
	return nullptr;
}

// The version and time go into the header as 32-bit words; any other
// number would be cut to some other value there.
static const char *number_problem(const struct gbt_fields *f)
{
	if (f->version < 0 || f->version > UINT32_MAX)
		return "version out of range";
	if (f->curtime < 0 || f->curtime > UINT32_MAX)
		return "curtime out of range";
	if (f->expires < 0 || f->expires > INT_MAX)
		return "expires out of range";
	return nullptr;
}

static const char *field_problem(struct gbt_fields *f)
{
	if (const char *why = number_problem(f))
		return why;
	if (!hex_of_length(f->previousblockhash, 32))
		return "previousblockhash is not 64 hex digits";
	if (!hex_of_length(f->target, 32))
		return "target is not 64 hex digits";
	if (!hex_of_length(f->bits, 4))
		return "bits is not 8 hex digits";
	if (const char *why = coinbase_problem(f->coinbasetxn))
		return why;
	return hash_transactions(f);
}

static void debug_fields(const struct gbt_fields *f)
{
	if (!load_shared(opt_debug))
		return;
	applog(LOG_LEVEL_DEBUG, "previousblockhash: %s", f->previousblockhash);
	applog(LOG_LEVEL_DEBUG, "target: %s", f->target);
	applog(LOG_LEVEL_DEBUG, "coinbasetxn: %s", f->coinbasetxn);
	applog(LOG_LEVEL_DEBUG, "longpollid: %s", f->longpollid);
	applog(LOG_LEVEL_DEBUG, "expires: %lld", (long long)f->expires);
	applog(LOG_LEVEL_DEBUG, "version: %lld", (long long)f->version);
	applog(LOG_LEVEL_DEBUG, "curtime: %lld", (long long)f->curtime);
	applog(LOG_LEVEL_DEBUG, "submitold: %s", f->submitold ? "true" : "false");
	applog(LOG_LEVEL_DEBUG, "bits: %s", f->bits);
	if (f->workid)
		applog(LOG_LEVEL_DEBUG, "workid: %s", f->workid);
}

// Writes the highest byte first whatever the byte order of the host, so 0x20000000 becomes 20 00
// 00 00. Only the low 32 bits of the value are kept.
static void store_be32(unsigned char out[4], json_int_t value)
{
	uint32_t v = (uint32_t)value;
	out[0] = v >> 24;
	out[1] = v >> 16;
	out[2] = v >> 8;
	out[3] = v;
}

// The fatal text when a copy finds no memory.
static const char COPY_OOM[] = "Failed to malloc in gbt_decode";

// Called with template_lock held for writing.
static void store_fields(struct pool *pool, struct gbt_fields *f)
{
	unsigned char hash[32], target[32];

	// The pool needs its own copies because the texts in f belong to the reply. The write lock
	// hides the moment between each free and the new pointer.
	free(pool->coinbasetxn);
	pool->coinbasetxn = copy_text_or_quit(f->coinbasetxn, COPY_OOM);
	free(pool->longpollid);
	pool->longpollid = copy_text_or_quit(f->longpollid, COPY_OOM);
	free(pool->workid);
	pool->workid = copy_text_or_quit(f->workid, COPY_OOM);

	hex2bin(hash, f->previousblockhash, 32);
	// The eight 4-byte words change places but keep their inner byte order: bytes 28 to 31 of the
	// hash go to 0 to 3, bytes 24 to 27 go to 4 to 7.
	for (int word = 0; word < 8; word++)
		memcpy(pool->previousblockhash + 4 * word, hash + 28 - 4 * word, 4);
	hex2bin(target, f->target, 32);
	// Unlike the previous hash, the target is reversed byte by byte, so its last byte comes first.
	for (int i = 0; i < 32; i++)
		pool->gbt_target[i] = target[31 - i];
	pool->expires = (int)f->expires;
	store_be32(pool->gbt_version, f->version);
	store_be32(pool->curtime, f->curtime);
	hex2bin(pool->gbt_bits, f->bits, 4);
	pool->submit_old = f->submitold;

	free(pool->txn_hashes);
	pool->txn_hashes = nullptr;
	pool->txn_count = 0;
	// n includes the zeroed slot: three transactions give n = 4 and a count of 3. n is 0 without
	// an array and 1 for an empty one; both leave a null pointer and a count of 0.
	size_t n = f->txn_hashes.size() / 32;
	if (n > 1) {
		pool->txn_hashes = static_cast<unsigned char *>(calloc(n, 32));
		if (!pool->txn_hashes)
			quit(1, "Failed to calloc txn_hashes in __build_gbt_txns");
		memcpy(pool->txn_hashes, f->txn_hashes.data(), n * 32);
		pool->txn_count = (int)n - 1;
	}
}

bool gbt_decode(struct pool *pool, const json_t *res)
{
	struct gbt_fields f = {};

	if (!read_fields(res, &f)) {
		applog(LOG_LEVEL_ERROR, "JSON failed to decode GBT");
		return false;
	}
	if (const char *why = field_problem(&f)) {
		applog(LOG_LEVEL_WARNING, "Pool %d block template refused: %s",
		       load_shared(pool->pool_no), why);
		return false;
	}
	debug_fields(&f);
	// Checking, hashing and logging are done by now and touched no template field, so others wait
	// for the lock only while the fields are copied.
	gated_wlock(&pool->template_lock);
	store_fields(pool, &f);
	gated_wunlock(&pool->template_lock);
	return true;
}
