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

// Control thread records, device detection, the device list ("--device ?")
// and the enabling of the selected devices.
void startup_devices(void);

// Checks the pools and their credentials, makes the first one current and
// allocates the mining thread records.
void startup_pools(void);

// Stage thread, pool probe, mining threads and control threads.
void startup_threads(void);

// The handler of the first SIGINT or SIGTERM (run on an ordinary thread).
void sighandler(int sig);
