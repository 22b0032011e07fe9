// The program: start-up on the main thread, which then becomes the work
// scheduler for the rest of the run.
#include "engine/scheduler.h"
#include "engine/startup.h"

int main(int argc, char *argv[])
{
	startup_process(argc, argv);
	startup_options(&argc, argv);
	startup_devices();
	startup_pools();
	startup_threads();
	work_scheduler();
}
