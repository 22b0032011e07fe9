// The chip oscillator setting of one program build, the only thing in which
// the nine builds differ: QX_OSC_BITS (48 to 56) picks the word that chip
// detection writes to each chip's oscillator.
#include "drivers/bitfury/libbitfury.h"

#ifndef QX_OSC_BITS
#error "QX_OSC_BITS (48 to 56) must be set for this file"
#endif
static_assert(QX_OSC_BITS >= 48 && QX_OSC_BITS <= 56, "oscillator settings run from 48 to 56");

#define OSC_WORD_OF(bits) osc##bits
#define OSC_WORD(bits)    OSC_WORD_OF(bits)

extern const uint64_t bitfury_osc_word = OSC_WORD(QX_OSC_BITS);
static_assert(OSC_WORD(QX_OSC_BITS) == (1ULL << QX_OSC_BITS) - 1);
