// The Rotate strategy's period start, beside the strategies it times: the
// watchdog stamps it when it starts and the pool watcher renews it at each
// rotation, and it belongs to neither thread.
#include "engine/pools/rotation.h"

struct timeval rotate_tv;
