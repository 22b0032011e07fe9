// The program: the one file that knows every layer. It hands the engine the
// pool side, and start-up the device drivers and the API thread, then the
// main thread runs the whole start-up and becomes the work scheduler for
// the rest of the run.
#include "api/api.h"
#include "drivers/bitfury/driver-bitfury.h"
#include "engine/mining/device.h"
#include "engine/pools/protocol.h"
#include "engine/work/scheduler.h"
#include "engine/run/startup.h"
#include "pool/protocols.h"

// The drivers whose devices are detected, in detection order.
static struct device_drv *const drivers[] = {&bitfury_drv};

int main(int argc, char *argv[])
{
	use_pool_services(&quoxel_pool_services);
	startup_process(argc, argv);
	startup_options(&argc, argv);
	api_check_options();
	startup_devices(drivers, sizeof(drivers) / sizeof(drivers[0]));
	startup_pools();
	startup_threads(api_thread);
	work_scheduler();
}
