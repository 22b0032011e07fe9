// The "addpool" command: a new pool from URL, user and password, tested
// at once and used as the strategy decides.
#include "api/control_addpool.h"

#include "api/commands.h"

#include "engine/pools/pool.h"
#include "engine/pools/protocol.h"
#include "engine/settings/config.h"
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

// The first of the details that a saved configuration could not hold.
static const char *unsavable_field(const addpool_details &details)
{
	if (!config_can_hold(details.url.c_str()))
		return "URL";
	if (!config_can_hold(details.user.c_str()))
		return "user";
	if (!config_can_hold(details.pass.c_str()))
		return "password";
	return nullptr;
}

// The fatal text when a copy of the details finds no memory.
static const char ADDPOOL_OOM[] = "Failed to malloc addpool details";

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

	// Refused here, not at "save": the pool would mine, and its file would
	// then fail to load with every other saved setting.
	if (const char *field = unsavable_field(details)) {
		applog(LOG_LEVEL_WARNING, "API addpool refused: its %s is not UTF-8 text", field);
		message(reply, 53, 0, (std::string("the ") + field + " is not UTF-8 text").c_str(),
			isjson);
		return;
	}

	struct pool *pool = add_pool();
	char *url = copy_text_or_quit(details.url.c_str(), ADDPOOL_OOM);
	pool_side()->detect_stratum(pool, url);
	add_pool_details(pool, true, url, copy_text_or_quit(details.user.c_str(), ADDPOOL_OOM),
			 copy_text_or_quit(details.pass.c_str(), ADDPOOL_OOM));
	message(reply, 55, 0, details.url.c_str(), isjson);
}
