// Pool records for the fuzz targets, set up as the program sets up a pool
// from its URL. Each target keeps its record for the life of the process.
#pragma once

#include "engine/pools/pool.h"
#include "pool/stratum/stratum_transport.h"

#include <cstdlib>
#include <cstring>

// A pool with the URL url; for a stratum pool also its host and port.
inline struct pool *fuzz_pool(const char *url, bool stratum)
{
	struct pool *pool = add_pool();
	pool->rpc_url = strdup(url);
	pool->has_stratum = stratum;
	if (!pool->rpc_url || (stratum && !extract_sockaddr(pool, pool->rpc_url)))
		abort();
	return pool;
}
