// Start-up, first half: the process-wide set-up and the options.
#include "engine/run/startup.h"

#include "engine/work/blocks.h"
#include "engine/settings/config.h"
#include "engine/stats/format.h"
#include "engine/run/globals.h"
#include "engine/settings/options.h"
#include "engine/pools/pool.h"
#include "engine/run/shutdown.h"
#include "platform/platform.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "engine/pools/protocol.h"
#include "support/shared.h"

#include <pthread.h>
#include <cstdlib>
#include <cstring>

char **initial_args;

static const char program_name[] = "quoxel";
static const char program_version[] = "3.3.1";

void sighandler(int sig)
{
	// The platform's signal thread has already put back the dispositions
	// from before start-up, so a second signal acts as those would.
	(void)sig;
	kill_work();
}

// The statistics clock runs from the first instruction, so a summary that
// some early fatal path prints shows a real start and run time.
static void start_statistics_clock(void)
{
	qxtime(&total_tv_start);
	total_tv_end = total_tv_start;
	get_datestamp(datestamp, sizeof(datestamp), &total_tv_start);
}

static void save_arguments(int argc, char *argv[])
{
	initial_args = (char **)calloc((size_t)argc + 1, sizeof(char *));
	if (!initial_args)
		quit(1, "Failed to malloc initial_args");
	for (int i = 0; i < argc; i++)
		initial_args[i] = copy_text_or_quit(argv[i], "Failed to malloc initial_args");
}

static void init_gated(gated_rwlock *lock)
{
	mutex_init(&lock->mutex);
	rwlock_init(&lock->rwlock);
}

static void init_cond(pthread_cond_t *cond, const char *name)
{
	if (pthread_cond_init(cond, nullptr))
		quit(1, "Failed to pthread_cond_init %s", name);
}

// Every global lock, in its fixed order, before any other thread runs.
static void create_global_locks(void)
{
	mutex_init(&hash_lock);
	mutex_init(&console_lock);
	init_gated(&control_lock);
	mutex_init(&stats_lock);
	mutex_init(&sharelog_lock);
	init_gated(&ch_lock);
	mutex_init(&sshare_lock);
	rwlock_init(&blk_lock);
	rwlock_init(&netacc_lock);
	rwlock_init(&mining_thr_lock);
	rwlock_init(&devices_lock);
	mutex_init(&lp_lock);
	init_cond(&lp_cond, "lp_cond");
	mutex_init(&restart_lock);
	init_cond(&restart_cond, "restart_cond");
	init_cond(&gws_cond, "gws_cond");
}

void startup_process(int argc, char *argv[])
{
	// From here on a fatal error runs the engine's clean-up and summary.
	set_quit_hook(_quit);
	start_statistics_clock();
	pool_side()->http_init();
	save_arguments(argc, argv);
	create_global_locks();
	snprintf(packagename, sizeof(packagename), "%s %s", program_name, program_version);

	int err = plat_signals_start(sighandler);
	if (err)
		quit(1, "Failed to set up signal handling: %s", strerror(err));

	opt_kernel_path = copy_text_or_quit("/usr/local/bin", "Failed to malloc opt_kernel_path");
	enter_first_block();
}

// The pseudo pool that benchmark mode mines for.
static void add_benchmark_pool(void)
{
	struct pool *pool = add_pool();
	pool->rpc_url = copy_text_or_quit("Benchmark", "Failed to malloc benchmark pool");
	pool->rpc_user = copy_text_or_quit("Benchmark", "Failed to malloc benchmark pool");
	pool->rpc_pass = copy_text_or_quit("Benchmark", "Failed to malloc benchmark pool");
	set_pool_enabled(pool, POOL_ENABLED);
	store_shared(pool->idle, false);
	benchmark_pool = pool;
	successful_connect = true;
}

static void report_config_file(void)
{
	if (!cnfbuf)
		return;
	applog(LOG_LEVEL_NOTICE, "Loaded configuration file %s", cnfbuf);
	if (fileconf_load < 0) {
		applog(LOG_LEVEL_WARNING, "Error in configuration file, partially loaded.");
	} else if (fileconf_load == 0) {
		applog(LOG_LEVEL_WARNING, "Fatal JSON error in configuration file.");
		applog(LOG_LEVEL_WARNING, "Configuration file could not be used.");
	}
	free(cnfbuf);
	cnfbuf = nullptr;
}

void startup_options(int *argc, char *argv[])
{
	register_option_tables();
	parse_command_line(argc, argv);
	load_default_config();

	if (opt_benchmark)
		add_benchmark_pool();

	applog(LOG_LEVEL_WARNING, "Started %s", packagename);
	report_config_file();

	opt_kernel_path = realloc_strcat(opt_kernel_path, "/");
	if (load_shared(want_per_device_stats))
		store_shared(opt_log_output, true);
	if (opt_scantime < 0)
		opt_scantime = 60;
}
