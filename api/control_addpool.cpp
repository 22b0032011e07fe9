// The "addpool" command: a new pool from URL, user and password, tested
// at once and used as the strategy decides.
#include "api/control_addpool.h"

#include "api/commands.h"

#include "pool/pool.h"
#include "pool/poolwatch.h"
#include "support/logging.h"

#include <cstring>

// One field from at: the text up to the next comma, backslash escapes
// resolved; at ends on the comma, or at the end of the text.
static std::string next_field(const std::string &param, size_t *at)
{
	std::string field;
	size_t i = *at;
	for (; i < param.size() && param[i] != ','; i++) {
		if (param[i] == '\\' && i + 1 < param.size())
			i++;
		field.push_back(param[i]);
	}
	*at = i;
	return field;
}

bool split_addpool(const std::string &param, addpool_details *out)
{
	size_t at = 0;
	out->url = next_field(param, &at);
	out->shown_len = at;
	if (at + 1 >= param.size())
		return false;
	at++;
	out->user = next_field(param, &at);
	out->shown_len = at;
	if (at + 1 >= param.size())
		return false;
	at++;
	out->pass = next_field(param, &at);
	return !out->pass.empty();
}

static char *copy_text(const std::string &text)
{
	char *copy = strdup(text.c_str());
	if (!copy)
		quit(1, "Failed to malloc addpool details");
	return copy;
}

void addpool(api_reply *reply, char *param, bool isjson, char)
{
	if (!param || !*param) {
		message(reply, 52, 0, nullptr, isjson);
		return;
	}
	std::string text = param;
	addpool_details details;
	if (!split_addpool(text, &details)) {
		message(reply, 53, 0, text.substr(0, details.shown_len).c_str(), isjson);
		return;
	}

	struct pool *pool = add_pool();
	char *url = copy_text(details.url);
	detect_stratum(pool, url);
	add_pool_details(pool, true, url, copy_text(details.user), copy_text(details.pass));
	message(reply, 55, 0, details.url.c_str(), isjson);
}
