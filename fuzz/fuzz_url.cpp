// Fuzz target: the pool URL splitters. A proxy written in front of a URL
// ("socks5:host:port|url"), the stratum URL check with its host and port
// split, the stratum address split, and the "addpool" parameter split of
// the RPC API.
#include "api/control_addpool.h"
#include "fuzz/fuzz_input.h"
#include "engine/pools/pool.h"
#include "pool/poolwatch.h"
#include "pool/stratum/stratum_transport.h"

#include <cstdlib>
#include <cstring>

static void drop_pool_texts(struct pool *pool)
{
	free(pool->rpc_proxy);
	if (pool->stratum_url != pool->stratum_host)
		free(pool->stratum_url);
	free(pool->stratum_host);
	free(pool->stratum_port);
	free(pool->rpc_url);
	memset(pool, 0, sizeof(*pool));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text = input_text(data, size);
	struct pool pool;
	memset(&pool, 0, sizeof(pool));

	std::string url(text.c_str());
	char *rest = get_proxy(url.data(), &pool);
	// The URL proper lies within the text it was split from.
	if (rest < url.data() || rest > url.data() + url.size())
		abort();
	detect_stratum(&pool, rest);
	drop_pool_texts(&pool);
	// The stratum address split (also what a reconnect request names).
	extract_sockaddr(&pool, text.c_str());
	drop_pool_texts(&pool);

	addpool_details details;
	if (split_addpool(text, &details) && details.shown_len > text.size())
		abort();
	return 0;
}
