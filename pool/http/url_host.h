// The host and scheme a URL names, for telling whether a URL a pool
// announces leads to the host the user configured, and in a protocol the
// miner speaks there.
#pragma once

#include <string>

// The host of "scheme://[user@]host[:port][/path]" in lower case, without
// the brackets of an IPv6 address; empty when there is none.
std::string url_host(const char *url);

// True when both URLs name the same, non-empty host.
bool same_host(const char *url, const char *other);

// The protocols of every HTTP transfer, redirects included, in the form
// the HTTP library takes.
extern const char http_protocols[];
// True when url is "http://..." or "https://..." (either case).
bool is_http_url(const char *url);
// True when url names a scheme ("...://") other than "stratum+tcp://".
bool names_other_than_stratum(const char *url);
