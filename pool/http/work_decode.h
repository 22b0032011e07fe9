// Work from HTTP pool data: a getwork reply becomes one work record; a
// getblocktemplate reply is stored as the pool's block template, from which
// gen_gbt_work (pool/submit.h) builds any number of works. work_decode is
// declared with the other hand-off points in pool/submit.h.
#pragma once

#include <jansson.h>
#include <stddef.h>

struct pool;
struct work;

// The hex text under key converted into exactly len bytes.
bool jobj_binary(const json_t *obj, const char *key, unsigned char *buf, size_t len, bool required);

bool getwork_decode(const json_t *res, struct work *work);

// Stores a template in the pool; false (the template unchanged, with a
// warning) when any field is missing, malformed or unusable.
bool gbt_decode(struct pool *pool, const json_t *res);
