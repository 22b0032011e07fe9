// Text for JSON documents the program writes itself (configuration files,
// stratum lines): a value escaped so that it stays one JSON string.
#pragma once

#include <string>

// text (null reads as empty) with '"', '\\' and control characters
// written as JSON escapes; ordinary text comes back unchanged.
std::string json_escaped(const char *text);
