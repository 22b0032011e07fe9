// Reading reply headers: names are compared without regard to case, values
// lose their surrounding white space, and lines that are no "name: value"
// pair are passed over. A later header of a name replaces an earlier one.
#include "pool/http/http_headers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/run/globals.h"
#include "support/logging.h"
#include "support/shared.h"

static const char header_blanks[] = " \t\r\n\v\f";

static bool name_is(const std::string &name, const char *wanted)
{
	return name.size() == strlen(wanted) && !strncasecmp(name.data(), wanted, name.size());
}

static void replace_text(char **slot, const std::string &value)
{
	char *copy = strdup(value.c_str());
	if (!copy)
		return;
	free(*slot);
	*slot = copy;
}

// The longest roll time taken. A block's time may run at most two hours
// ahead of the network's, so work kept rolling longer could not make a
// block; the bound also keeps every sum of seconds made from it far from
// the end of an int.
static const long long max_roll_time = 7200;

// The seconds of "expire=S", read as "%d" reads them (blank space, a sign,
// digits) but without its undefined overflow, and taken within 0 to
// max_roll_time; roll_time stays as it is when no number is there.
static void read_expiry(struct reply_headers *hi, const char *text)
{
	char *end;
	// Beyond a long long, strtoll answers its ends, which clamp as well.
	long long seconds = strtoll(text, &end, 10);
	if (end == text)
		return;
	long long taken = std::clamp(seconds, 0LL, max_roll_time);
	if (taken != seconds)
		applog(LOG_LEVEL_INFO, "X-Roll-Ntime expiry %s out of range 0-%lld, taken as %lld",
		       text, max_roll_time, taken);
	hi->roll_time = (int)taken;
}

// "N..." refuses rolling; "expire=S" allows it for S seconds; anything
// else allows it for the scan time.
static void note_roll_time(struct reply_headers *hi, const std::string &value)
{
	hi->had_roll_time = true;
	if (value[0] == 'N' || value[0] == 'n') {
		applog(LOG_LEVEL_DEBUG, "X-Roll-Ntime: N found");
		return;
	}
	hi->can_roll = true;
	if (value.size() > 7 && !strncasecmp(value.c_str(), "expire=", 7)) {
		read_expiry(hi, value.c_str() + 7);
		hi->had_expire = true;
	} else {
		hi->roll_time = load_shared(opt_scantime);
	}
	applog(LOG_LEVEL_DEBUG, "X-Roll-Ntime expiry set to %d", hi->roll_time);
}

size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *user_data)
{
	struct reply_headers *hi = static_cast<struct reply_headers *>(user_data);
	size_t ptrlen = size * nmemb;
	std::string_view line(static_cast<const char *>(ptr), ptrlen);

	size_t colon = line.find(':');
	if (colon == std::string_view::npos || colon == 0 || colon == ptrlen - 1)
		return ptrlen;
	std::string name(line.substr(0, colon));
	std::string_view rest = line.substr(colon + 1);
	size_t first = rest.find_first_not_of(header_blanks);
	if (first == std::string_view::npos)
		return ptrlen;
	size_t last = rest.find_last_not_of(header_blanks);
	std::string value(rest.substr(first, last - first + 1));

	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG, "HTTP hdr(%s): %s", name.c_str(), value.c_str());

	if (name_is(name, "X-Roll-Ntime"))
		note_roll_time(hi, value);
	else if (name_is(name, "X-Long-Polling"))
		replace_text(&hi->lp_path, value);
	else if (name_is(name, "X-Reject-Reason"))
		replace_text(&hi->reject_reason, value);
	else if (name_is(name, "X-Stratum"))
		replace_text(&hi->stratum_url, value);
	return ptrlen;
}

void release_reply_headers(struct reply_headers *hi)
{
	free(hi->lp_path);
	free(hi->reject_reason);
	free(hi->stratum_url);
	hi->lp_path = hi->reject_reason = hi->stratum_url = nullptr;
}
