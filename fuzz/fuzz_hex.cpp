// Fuzz target: hex text to bytes and back. The first byte is the number of
// bytes wanted, the rest the hex text. Decoding never reads or writes past
// either buffer, and what decodes encodes back to the same text (lower
// case); any bytes survive bin2hex and hex2bin unchanged.
#include "fuzz/fuzz_input.h"
#include "support/util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	size_t wanted = data[0];
	std::string text = input_text(data + 1, size - 1);
	// Exactly the bytes wanted, so the sanitizer sees any write past them.
	std::unique_ptr<unsigned char[]> out(new unsigned char[wanted ? wanted : 1]);
	if (hex2bin(out.get(), text.c_str(), wanted)) {
		std::string lower(text.c_str());
		for (char &c : lower)
			c = (char)tolower((unsigned char)c);
		char *back = bin2hex(out.get(), wanted);
		if (lower != back)
			abort();
		free(back);
	}

	char *hex = bin2hex(data, size);
	std::unique_ptr<unsigned char[]> again(new unsigned char[size]);
	if (strlen(hex) != 2 * size || !hex2bin(again.get(), hex, size) ||
	    memcmp(again.get(), data, size) != 0)
		abort();
	free(hex);
	return 0;
}
