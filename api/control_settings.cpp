// The control commands that change settings: write-access check,
// "failover-only", "setconfig", zeroing the statistics and hot-plugging.
#include "api/commands.h"
#include "api/numbers.h"

#include "engine/run/globals.h"
#include "engine/stats/stats.h"
#include "support/shared.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

// Answers the commands that change settings or clear statistics, and two that do no more than send
// a fixed reply. The handlers with a parameter check it piece by piece, and the first fault sends
// its reply and returns before any setting or statistic is touched. None of them looks at the
// client's group, so access has to be settled before they are called.
void privileged(api_reply *reply, char *, bool isjson, char)
{
	message(reply, 46, 0, nullptr, isjson);
}

void dohotplug(api_reply *reply, char *, bool isjson, char)
{
	message(reply, 102, 0, nullptr, isjson);
}

void failoveronly(api_reply *reply, char *param, bool isjson, char)
{
	if (!param || !*param) {
		message(reply, 75, 0, nullptr, isjson);
		return;
	}
	*param = (char)tolower((unsigned char)*param);
	// Just the first letter counts, so "true", "T" and "t" mean the same.
	if (*param != 't' && *param != 'f') {
		message(reply, 76, 0, nullptr, isjson);
		return;
	}
	opt_fail_only = *param == 't';
	message(reply, 77, opt_fail_only ? 1 : 0, nullptr, isjson);
}

void setconfig(api_reply *reply, char *param, bool isjson, char)
{
	if (!param || !*param) {
		message(reply, 85, 0, nullptr, isjson);
		return;
	}
	char *comma = strchr(param, ',');
	if (!comma) {
		message(reply, 86, 0, param, isjson);
		return;
	}
	// "queue,5" splits into the name "queue" and the value text "5"; a further comma would stay in
	// the value text.
	std::string name(param, (size_t)(comma - param));
	const char *value_text = comma + 1;
	if (!*value_text) {
		message(reply, 86, 0, name.c_str(), isjson);
		return;
	}
	int value;
	if (!parse_whole_number(value_text, &value))
		value = -1;
	// The -1 set for a text that is no number fails this test too, so both faults share reply 84.
	// The value is judged before the name: an unknown name with a bad value gets 84, not 83.
	if (value < 0 || value > 9999) {
		message(reply, 84, value, name.c_str(), isjson);
		return;
	}

	if (!strcasecmp(name.c_str(), "queue"))
		store_shared(opt_queue, value);
	else if (!strcasecmp(name.c_str(), "scantime"))
		store_shared(opt_scantime, value);
	else if (!strcasecmp(name.c_str(), "expiry"))
		store_shared(opt_expiry, value);
	else {
		message(reply, 83, 0, name.c_str(), isjson);
		return;
	}
	message(reply, 82, value, name.c_str(), isjson);
}

void dozero(api_reply *reply, char *param, bool isjson, char)
{
	if (!param || !*param) {
		message(reply, 94, 0, nullptr, isjson);
		return;
	}
	char *comma = strchr(param, ',');
	if (!comma || !comma[1]) {
		message(reply, 75, 0, nullptr, isjson);
		return;
	}
	std::string which(param, (size_t)(comma - param));
	bool all = !strcasecmp(which.c_str(), "all");
	if (!all && strcasecmp(which.c_str(), "bestshare")) {
		message(reply, 95, 0, which.c_str(), isjson);
		return;
	}
	// As in failoveronly, one letter decides: "all,true" asks for the summary, "all,false" does
	// without it.
	char letter = (char)tolower((unsigned char)comma[1]);
	if (letter != 't' && letter != 'f') {
		message(reply, 76, 0, nullptr, isjson);
		return;
	}

	bool with_summary = letter == 't';
	// The summary has to come before the zeroing, while the old figures are still there to print.
	if (with_summary)
		print_summary();
	if (all)
		zero_stats();
	else
		zero_bestshare();
	message(reply, with_summary ? 96 : 97, 0, all ? "All" : "BestShare", isjson);
}
