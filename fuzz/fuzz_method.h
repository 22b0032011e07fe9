// The pool's method calls as the fuzz targets hand them to the session: a
// reconnect request would make the handler connect out, so the targets
// look for one first and split its address instead.
#pragma once

#include "pool/stratum/stratum_transport.h"

#include <jansson.h>
#include <string>
#include <strings.h>

// The method as the handler will read it (escapes decoded).
inline bool asks_reconnect(const std::string &line)
{
	json_error_t err;
	json_t *val = json_loads(line.c_str(), 0, &err);
	json_t *method = json_object_get(val, "method");
	bool reconnect = json_is_string(method) &&
			 strncasecmp(json_string_value(method), "client.reconnect", 16) == 0;
	json_decref(val);
	return reconnect;
}

// A reconnect request's address goes to the address splitter; true when
// the line was one.
inline bool split_reconnect(struct pool *pool, const std::string &line)
{
	if (!asks_reconnect(line))
		return false;
	extract_sockaddr(pool, line.c_str());
	return true;
}
