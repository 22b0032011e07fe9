// Time values and sleeping, hex text, the hash-against-target test and
// heap string copies and concatenation. Stateless; out of memory is fatal.
#pragma once

#include <stddef.h>
#include <sys/time.h>

// Time values are the platform's timeval (64-bit seconds, microseconds).
void qxtime(struct timeval *tv);                                  // wall-clock time of day
void nmsleep(unsigned int ms);                                    // sleeps ms milliseconds in full
void nusleep(unsigned int us);                                    // sleeps us microseconds in full
void subtime(struct timeval *a, struct timeval *b);               // b = a - b
void addtime(struct timeval *a, struct timeval *b);               // b = a + b
bool time_more(const struct timeval *a, const struct timeval *b); // a later than b
bool time_less(const struct timeval *a, const struct timeval *b); // a earlier than b
void copy_time(struct timeval *dest, const struct timeval *src);
double tdiff(const struct timeval *end, const struct timeval *start);    // seconds
double us_tdiff(const struct timeval *end, const struct timeval *start); // microseconds

// New lower-case hex text of len bytes; the caller frees it.
char *bin2hex(const unsigned char *p, size_t len);
// Decodes exactly len bytes from pairs of hex digits; false on a text of
// another length or on anything that is not a pair of hex digits.
bool hex2bin(unsigned char *p, const char *hex, size_t len);

// True when the 32-byte hash is not above the 32-byte target; the caller
// passes its hash with every 32-bit word byte-swapped.
bool fulltest(const unsigned char *hash, const unsigned char *target);

// The text itself, or "" for a text that was never set: "%s" must never
// meet a null pointer.
inline const char *text_or_empty(const char *text)
{
	return text ? text : "";
}

// A heap copy of text; null stays null. When memory runs out the program
// ends with failure as its message.
char *copy_text_or_quit(const char *text, const char *failure);

// ptr followed by s in a new heap string; ptr is freed. An empty s
// returns ptr itself.
char *realloc_strcat(char *ptr, const char *s);
