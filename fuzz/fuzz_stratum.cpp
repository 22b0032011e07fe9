// Fuzz target: a line from a stratum pool. Each line goes to the method
// handler as the receive thread hands it over (new jobs, difficulty,
// version requests, messages) against one pool record that lives across
// inputs, as a session's record does. A reconnect request would make the
// handler connect out: its address goes to the address splitter instead.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pool.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"

#include <cstdlib>
#include <cstring>
#include <jansson.h>
#include <strings.h>

static struct pool *pool;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = fuzz_pool("stratum+tcp://pool.example:3333", true);
	return 0;
}

// The method as the handler will read it (escapes decoded).
static bool asks_reconnect(const std::string &line)
{
	json_error_t err;
	json_t *val = json_loads(line.c_str(), 0, &err);
	json_t *method = json_object_get(val, "method");
	bool reconnect = json_is_string(method) &&
			 strncasecmp(json_string_value(method), "client.reconnect", 16) == 0;
	json_decref(val);
	return reconnect;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string line = input_text(data, size);
	if (asks_reconnect(line)) {
		extract_sockaddr(pool, line.c_str());
		return 0;
	}
	parse_method(pool, line.data());
	return 0;
}
