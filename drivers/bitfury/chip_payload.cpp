// Building a chip job from a work record: its midstate and the three header
// words that follow the first 64 bytes.
#include "drivers/bitfury/libbitfury.h"
#include "engine/work/work.h"
#include "support/logging.h"

#include <string.h>

static uint32_t get_le32(const unsigned char *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void work_to_payload(chip_payload *p, const work *w)
{
	memset(p, 0, sizeof *p);
	for (int i = 0; i < 8; i++)
		p->midstate[i] = get_le32(w->midstate + 4 * i);
	p->m7 = get_le32(w->data + 64);
	p->ntime = get_le32(w->data + 68);
	p->nbits = get_le32(w->data + 72);
	applog(LOG_LEVEL_INFO, "INFO nonc: %08x bitfury_scanHash MS0: %08x, ", p->nnonce,
	       p->midstate[0]);
	applog(LOG_LEVEL_INFO, "INFO merkle[7]: %08x, ntime: %08x, nbits: %08x", p->m7, p->ntime,
	       p->nbits);
}
