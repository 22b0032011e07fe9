// The Rotate strategy's period start, beside the strategies it times; the
// pool watcher starts and renews it.
#include "engine/pools/rotation.h"

struct timeval rotate_tv;
