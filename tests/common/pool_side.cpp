// Test programs that link the whole miner reach the pool side the way the
// program does: it is handed to the engine before anything else runs.
#include "engine/pools/protocol.h"
#include "pool/protocols.h"

static const bool pool_side_given = (use_pool_services(&quoxel_pool_services), true);
