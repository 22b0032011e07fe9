// The pool side the engine was handed, and the protocol lookups through it.
#include "engine/pools/protocol.h"

#include "support/logging.h"

// Set once by main before any other thread runs; read-only afterwards.
static const struct pool_services *services;

void use_pool_services(const struct pool_services *given)
{
	services = given;
}

bool pool_side_handed(void)
{
	return services != nullptr;
}

const struct pool_services *pool_side(void)
{
	if (!services)
		quit(1, "No pool protocols were handed to the engine");
	return services;
}

const struct pool_protocol *pool_protocol(const struct pool *pool)
{
	return pool_side()->pool_protocol(pool);
}

const struct pool_protocol *work_protocol(const struct work *work)
{
	return pool_side()->work_protocol(work);
}
