// The one call a driver makes with what its chips found: every nonce is
// handed in here and re-checked by the engine (its definition lives with
// the share results). Kept apart so a driver sees no pool-side headers.
#pragma once

#include <stdint.h>

struct thr_info;
struct work;

// Called by the driver on its mining thread. False only for a hardware error.
// The work stays the caller's; a copy travels on for submission.
bool submit_nonce(struct thr_info *thr, struct work *work, uint32_t nonce);
