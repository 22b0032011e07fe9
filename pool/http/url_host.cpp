// Host names of URLs.
#include "pool/http/url_host.h"

#include <ctype.h>
#include <string.h>

std::string url_host(const char *url)
{
	const char *start = strstr(url, "://");
	start = start ? start + 3 : url;
	// Cutting at the first slash, question mark or hash keeps an '@' or ':' in the path from being
	// taken for part of the host.
	size_t authority = strcspn(start, "/?#");
	std::string host(start, authority);

	// The last '@' counts: "a@b@host" gives "host".
	size_t at = host.rfind('@');
	if (at != std::string::npos)
		host.erase(0, at + 1);
	if (!host.empty() && host[0] == '[') {
		size_t close = host.find(']');
		host = close == std::string::npos ? "" : host.substr(1, close - 1);
	} else {
		host = host.substr(0, host.find(':'));
	}
	for (char &c : host)
		c = (char)tolower((unsigned char)c);
	return host;
}

bool same_host(const char *url, const char *other)
{
	std::string host = url_host(url);
	// Two URLs without a host do not match.
	return !host.empty() && host == url_host(other);
}
