// Pool strategies: which pool the scheduler takes its next work from, which
// pool is current, and what happens when pools die or come back.
#pragma once

struct pool;

// Display names of the strategies, indexed by pool_strategy.
extern const char *const strategies[5];

// The pool for the next work item; never changes the current pool. Called
// only by the work scheduler.
struct pool *select_pool(bool lagging);

// Chooses and sets the current pool by the strategy; selected (may be null)
// first gets the top priority.
void switch_pools(struct pool *selected);

// The pool stopped answering / answers again.
void pool_died(struct pool *pool);
void pool_resus(struct pool *pool);
