// The host a URL names, for telling whether a URL a pool announces leads to
// the host the user configured.
#pragma once

#include <string>

// The host of "scheme://[user@]host[:port][/path]" in lower case, without
// the brackets of an IPv6 address; empty when there is none.
std::string url_host(const char *url);

// True when both URLs name the same, non-empty host.
bool same_host(const char *url, const char *other);
