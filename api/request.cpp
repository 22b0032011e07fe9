// One request: its two forms (plain "command|parameter" and a JSON
// object), the time it arrived, the command lookup, the access check and
// the handler.
#include "api/server.h"

#include "api/access.h"
#include "api/commands.h"
#include "support/logging.h"

#include <cstdio>
#include <cstring>
#include <jansson.h>
#include <memory>

// Owned by run_request, which stamps it as each request arrives, on the API
// thread; it holds until the next request. Every reply's STATUS section
// (message) reads it on the same thread.
time_t when;

// Carries one raw request through to a filled reply. run_request() parses it in the form its first
// character shows, notes the time, looks the command up and checks the group before it calls the
// handler; a failure on the way is answered with a status message instead. The parser reports
// errors as message codes and leaves the reply alone. The JSON flag is returned even after an
// error, because the sender needs it to finish the reply.
static api_request parse_json_request(const char *text)
{
	api_request req;
	req.isjson = true;
	json_error_t err;
	// Frees the tree on every return. The members fetched below are borrowed from it, so their
	// texts are copied into req first.
	std::unique_ptr<json_t, void (*)(json_t *)> root(json_loads(text, 0, &err), json_decref);
	if (!root || !json_is_object(root.get())) {
		req.error = 23;
		return req;
	}
	json_t *command = json_object_get(root.get(), "command");
	if (!command) {
		req.error = 24;
		return req;
	}
	if (!json_is_string(command)) {
		req.error = 14;
		return req;
	}
	req.command = json_string_value(command);

	json_t *param = json_object_get(root.get(), "parameter");
	char number[64];
	if (json_is_string(param)) {
		req.param = json_string_value(param);
		req.has_param = true;
	} else if (json_is_integer(param)) {
		// Handlers take text, so numbers are printed: 5 becomes "5" and the real 1.5 becomes
		// "1.500000". Other types, such as true or an array, count as no parameter.
		snprintf(number, sizeof(number), "%" JSON_INTEGER_FORMAT,
			 json_integer_value(param));
		req.param = number;
		req.has_param = true;
	} else if (json_is_real(param)) {
		snprintf(number, sizeof(number), "%f", json_real_value(param));
		req.param = number;
		req.has_param = true;
	}
	return req;
}

api_request parse_request(const char *text)
{
	if (text[0] == '{')
		return parse_json_request(text);
	api_request req;
	// Only the first bar splits, so later ones belong to the parameter. "summary|" has an empty
	// parameter, "summary" has none.
	const char *bar = strchr(text, '|');
	if (!bar) {
		req.command = text;
		return req;
	}
	req.command.assign(text, (size_t)(bar - text));
	req.param = bar + 1;
	req.has_param = true;
	return req;
}

// The request as the debug log shows it: an "addpool" password masked.
static std::string logged_request(const char *text, const api_request &req)
{
	if (req.command != "addpool" || !req.has_param)
		return text;
	// Everything after the second unescaped comma is the password.
	std::string shown = req.command + "|";
	int commas = 0;
	for (size_t i = 0; i < req.param.size(); i++) {
		char c = req.param[i];
		// An escaped character is copied together with its backslash, so an escaped comma is not
		// counted.
		if (c == '\\' && i + 1 < req.param.size()) {
			shown.push_back(c);
			shown.push_back(req.param[++i]);
			continue;
		}
		// "url,user,secret" is logged as "addpool|url,user,********".
		if (c == ',' && ++commas == 2) {
			shown += ",********";
			return shown;
		}
		shown.push_back(c);
	}
	return shown;
}

bool run_request(const char *text, char group, const char *addr_text, api_reply *reply)
{
	api_request req = parse_request(text);
	if (log_wanted(LOG_LEVEL_DEBUG)) {
		std::string shown = logged_request(text, req);
		applog(LOG_LEVEL_DEBUG, "API: recv command: (%d) '%s'", (int)strlen(text),
		       shown.c_str());
	}

	when = time(nullptr);
	reply->reset();
	if (req.error) {
		message(reply, req.error, 0, nullptr, req.isjson);
		return req.isjson;
	}
	const api_command *cmd = find_command(req.command.c_str());
	if (!cmd) {
		message(reply, 14, 0, nullptr, req.isjson);
		return req.isjson;
	}
	if (!group_allows(apigroups, group, cmd->name)) {
		message(reply, 45, 0, cmd->name, req.isjson);
		applog(LOG_LEVEL_DEBUG, "API: access denied to '%s' for '%s' command", addr_text,
		       cmd->name);
		return req.isjson;
	}
	// A missing parameter is passed as null, an empty one as "". The buffer belongs to req and is
	// gone once this function returns.
	cmd->handler(reply, req.has_param ? req.param.data() : nullptr, req.isjson, group);
	return req.isjson;
}
