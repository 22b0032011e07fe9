// Splitting the parameter of "addpool" into URL, user and password.
#pragma once

#include <string>

struct addpool_details {
	std::string url;
	std::string user;
	std::string pass;
	// Length of the parameter up to the end of the user field: the part
	// that may be shown back, the password never.
	size_t shown_len;
};

// Fields end at a comma; a backslash makes the next character part of the
// field. URL and user must each be followed by a comma and more text; the
// password must not be empty and ends at the next comma. shown_len is set
// also when the parameter is refused.
bool split_addpool(const std::string &param, addpool_details *out);
