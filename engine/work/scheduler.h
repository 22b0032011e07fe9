// Work scheduler: the loop the main thread runs once start-up is done. Each
// pass keeps the staged-work table at its wanted depth by producing one item
// from the selected pool, from a rollable staged item or, in benchmark mode,
// from the built-in benchmark block.
#pragma once

#include <stdbool.h>

struct work;
struct pool;

// The main thread's loop; never returns (the process ends in kill_work/quit).
[[noreturn]] void work_scheduler(void);

// One pass of the loop: waits while more items are staged than wanted, then
// produces at most one item. Exposed so tests can drive the loop step by step.
void scheduler_pass(void);

// The depth rule: how many staged items the scheduler wants for the current
// pool cp, given ts items staged now; sets *lagging when a getwork pool has
// run dry (never in benchmark mode). Call with `stgd_lock` held.
int staged_wanted(const struct pool *cp, int ts, bool *lagging);

// Counts and warns of a pool that did not provide work fast enough, once
// each time its lagging flag is newly set.
void note_lagging(struct pool *cp);

// Fills a fresh record (from make_work) with the built-in benchmark block.
void gen_benchmark_work(struct work *work);

// Tries to roll a staged getwork item into a clone and stage it; true when a
// clone was staged.
bool clone_available(void);
