// Long poll: one thread per pool at most, started by the pool's first test,
// keeps a long-poll request open at the polled pool (the pool itself, or
// the first pool that can long-poll) and stages the work of each answer,
// which as a rule announces a new block.
#pragma once

struct pool;

// Thread body; the argument is the pool. Started once (lp_started), never joined.
void *longpoll_thread(void *userdata);

// The first pool in table order that speaks stratum or has a long-poll path.
struct pool *select_longpoll_pool(void);
