// Reading the whole-number parameters of API commands.
#pragma once

#include <string_view>

// A decimal int, with blanks before and after and an optional sign; false
// for anything else (no digits, other characters, a value beyond int).
bool parse_whole_number(std::string_view text, int *value);
