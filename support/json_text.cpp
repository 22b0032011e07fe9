// JSON string escaping; see json_text.h.
#include "support/json_text.h"

#include <stdio.h>

// Builds the copy byte by byte: short escapes where JSON has them, a four-digit escape for other
// control bytes, the rest as it stands.
std::string json_escaped(const char *text)
{
	std::string out;
	for (const char *p = text ? text : ""; *p; p++) {
		// Unsigned, so UTF-8 bytes above 0x7f cannot compare as negative and land below 0x20.
		unsigned char c = (unsigned char)*p;
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\b':
			out += "\\b";
			break;
		case '\f':
			out += "\\f";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			if (c < 0x20) {
				char hex[8];
				snprintf(hex, sizeof(hex), "\\u%04x", c);
				out += hex;
			} else {
				out += (char)c;
			}
		}
	}
	return out;
}
