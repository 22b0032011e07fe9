// Fuzz target: a line from a stratum pool. Each line goes to the method
// handler as the receive thread hands it over (new jobs, difficulty,
// version requests, messages) against one pool record that lives across
// inputs, as a session's record does. A reconnect request would make the
// handler connect out: its address goes to the address splitter instead.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_method.h"
#include "fuzz/fuzz_pool.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"

static struct pool *pool;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = fuzz_pool("stratum+tcp://pool.example:3333", true);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string line = input_text(data, size);
	if (!split_reconnect(pool, line))
		parse_method(pool, line.data());
	return 0;
}
