// Pool strategies: which pool the scheduler takes its next work from, which
// pool is current, and what happens when pools die or come back. Minimal
// stand-ins until the strategies arrive.
#pragma once

struct pool;

// The pool for the next work item; never changes the current pool.
struct pool *select_pool(bool lagging);

// Chooses and sets the current pool; selected may be null.
void switch_pools(struct pool *selected);

// The pool stopped answering / answers again.
void pool_died(struct pool *pool);
void pool_resus(struct pool *pool);
