// Start-up of the program on the main thread, in its fixed order: the
// process-wide set-up, options and configuration, devices, pools, and the
// threads. main runs the phases in this order, then becomes the scheduler.
#pragma once

// The command line as given, for the restart: one heap copy per argument,
// then a null entry.
extern char **initial_args;

// Statistics start time, HTTP library, saved arguments, global locks,
// signal handling, the first block table entry.
void startup_process(int argc, char *argv[]);

// Option tables, command line, configuration file, benchmark pool, and the
// settings derived from them.
void startup_options(int *argc, char *argv[]);

struct device_drv;

// Control thread records, detection by each of the drivers that main
// hands in (the engine knows no driver by name), the device list
// ("--device ?") and the enabling of the selected devices.
void startup_devices(struct device_drv *const drivers[], int driver_count);

// Checks the pools and their credentials, makes the first one current and
// allocates the mining thread records.
void startup_pools(void);

// Body of the API control thread; main hands in the API server's.
typedef void *(*api_thread_fn)(void *userdata);

// Stage thread, pool probe, mining threads and control threads, the API
// thread running api_thread with its own thr_info as argument.
void startup_threads(api_thread_fn api_thread);

// The handler of the first SIGINT or SIGTERM (run on an ordinary thread).
void sighandler(int sig);
