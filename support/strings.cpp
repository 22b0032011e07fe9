// Heap string copies, and concatenation for texts built up piece by piece.
#include "support/util.h"
#include "support/fatal.h"

#include <stdlib.h>
#include <string.h>

// Makes heap copies and joined strings, ending the process when allocation fails. realloc_strcat
// consumes ptr, so callers must keep only the returned pointer.
char *copy_text_or_quit(const char *text, const char *failure)
{
	if (!text)
		return nullptr;
	char *copy = strdup(text);
	if (!copy)
		fatal_exit(1, failure);
	return copy;
}

char *realloc_strcat(char *ptr, const char *s)
{
	size_t old_len = strlen(ptr);
	size_t add_len = strlen(s);

	if (!add_len)
		return ptr;
	// Terminator included, rounded up to four: lengths 5 and 4 need 10 bytes and get 12.
	size_t size = (old_len + add_len + 1 + 3) & ~(size_t)3;
	char *joined = static_cast<char *>(malloc(size));
	if (!joined)
		fatal_exit(1, "Failed to malloc in realloc_strcat");
	memcpy(joined, ptr, old_len);
	memcpy(joined + old_len, s, add_len + 1);
	free(ptr);
	return joined;
}
