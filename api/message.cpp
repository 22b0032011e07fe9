// The message table and the STATUS section that opens every reply.
#include "api/reply.h"
#include "api/server.h"

#include "engine/run/globals.h"
#include "engine/pools/pool.h"

#include <cstdarg>
#include <cstdio>

// Which arguments a message text takes.
enum param_kind {
	PARAM_NONE,    // a plain text, copied unchanged
	PARAM_COUNT,   // total_pools
	PARAM_CMD,     // the literal "command"
	PARAM_PMAX,    // id, total_pools - 1
	PARAM_POOL,    // id, URL of pool id
	PARAM_STR,     // text
	PARAM_ID,      // id
	PARAM_BOOL,    // "true" when id is non-zero, else "false"
	PARAM_SET,     // text, id
	PARAM_INT_STR, // id, text
	PARAM_ID_STR,  // id, text (the noted URL of a removed pool)
};

// kind has to agree with the conversions in text in number, type and order. The compiler cannot
// check this pairing, and a mismatch makes the formatting read wrong arguments.
struct api_status_code {
	char severity;
	int code;
	param_kind kind;
	const char *text;
};

// Searched from the top, so the first row with a code wins. The row with the null text ends the
// search and has to stay last.
static const api_status_code codes[] = {
	{'S', 7, PARAM_COUNT, "%d Pool(s)"},
	{'E', 8, PARAM_NONE, "No pools"},
	{'E', 10, PARAM_NONE, "No GPUs"},
	{'S', 11, PARAM_NONE, "Summary"},
	{'E', 14, PARAM_NONE, "Invalid command"},
	{'S', 20, PARAM_NONE, "GPU count"},
	{'S', 22, PARAM_NONE, "Quoxel versions"},
	{'E', 23, PARAM_NONE, "Invalid JSON"},
	{'E', 24, PARAM_CMD, "Missing JSON '%s'"},
	{'E', 25, PARAM_NONE, "Missing pool id parameter"},
	{'E', 26, PARAM_PMAX, "Invalid pool id %d - range is 0 - %d"},
	{'S', 27, PARAM_POOL, "Switching to pool %d:'%s'"},
	{'S', 33, PARAM_NONE, "Quoxel config"},
	{'E', 43, PARAM_STR, "Can't open or create save file '%s'"},
	{'S', 44, PARAM_STR, "Configuration saved to file '%s'"},
	{'E', 45, PARAM_STR, "Access denied to '%s' command"},
	{'S', 46, PARAM_NONE, "Privileged access OK"},
	{'S', 47, PARAM_POOL, "Enabling pool %d:'%s'"},
	{'S', 48, PARAM_POOL, "Disabling pool %d:'%s'"},
	{'I', 49, PARAM_POOL, "Pool %d:'%s' already enabled"},
	{'I', 50, PARAM_POOL, "Pool %d:'%s' already disabled"},
	{'E', 51, PARAM_POOL, "Cannot disable last active pool %d:'%s'"},
	{'E', 52, PARAM_NONE, "Missing addpool details"},
	{'E', 53, PARAM_STR, "Invalid addpool details '%s'"},
	{'S', 55, PARAM_STR, "Added pool '%s'"},
	{'S', 59, PARAM_NONE, "PGA count"},
	{'S', 60, PARAM_NONE, "Notify"},
	{'E', 66, PARAM_POOL, "Cannot remove last pool %d:'%s'"},
	{'E', 67, PARAM_POOL, "Cannot remove active pool %d:'%s'"},
	{'S', 68, PARAM_ID_STR, "Removed pool %d:'%s'"},
	{'S', 69, PARAM_NONE, "Device Details"},
	{'S', 70, PARAM_NONE, "Quoxel stats"},
	{'E', 71, PARAM_NONE, "Missing check cmd"},
	{'S', 72, PARAM_NONE, "Check command"},
	{'S', 73, PARAM_NONE, "Changed pool priorities"},
	{'E', 74, PARAM_ID, "Duplicate pool specified %d"},
	{'E', 75, PARAM_NONE, "Missing parameter: true/false"},
	{'E', 76, PARAM_NONE, "Invalid parameter should be true or false"},
	{'S', 77, PARAM_BOOL, "Failover-Only set to %s"},
	{'S', 78, PARAM_NONE, "Quoxel coin"},
	{'S', 79, PARAM_NONE, "Debug settings"},
	{'S', 82, PARAM_SET, "Set config '%s' to %d"},
	{'E', 83, PARAM_STR, "Unknown config '%s'"},
	{'E', 84, PARAM_INT_STR, "Invalid number (%d) for '%s' range is 0-9999"},
	{'E', 85, PARAM_NONE, "Missing config parameters 'name,N'"},
	{'E', 86, PARAM_STR, "Missing config value N for '%s,N'"},
	{'I', 88, PARAM_NONE, "No USB Statistics"},
	{'E', 94, PARAM_NONE, "Missing zero parameters"},
	{'E', 95, PARAM_STR, "Invalid zero parameter '%s'"},
	{'S', 96, PARAM_STR, "Zeroed %s stats with summary"},
	{'S', 97, PARAM_STR, "Zeroed %s stats without summary"},
	{'W', 102, PARAM_NONE, "Hotplug is not available"},
	{'S', 104, PARAM_NONE, "ASC count"},
	{0, -1, PARAM_NONE, nullptr},
};

static std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string format_text(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// A null buffer of size 0 makes this pass only measure: "%d Pool(s)" with 3 gives 9, the NUL
	// not counted.
	int len = vsnprintf(nullptr, 0, format, args);
	va_end(args);
	if (len <= 0)
		return std::string();
	std::string out((size_t)len, '\0');
	// The measuring pass used up args, so the list is started afresh for the pass that writes.
	va_start(args, format);
	vsnprintf(out.data(), (size_t)len + 1, format, args);
	va_end(args);
	return out;
}

// The URL of pool id; a number outside the array has none.
static const char *pool_url(int id)
{
	int count = pool_count();
	struct pool **slots = pool_slots();
	// The range test has to come before the slot is read. An empty string stands in for a missing
	// pool or URL because the result is printed with %s, which must not get a null pointer.
	if (id < 0 || id >= count || !slots[id])
		return "";
	const char *url = slots[id]->rpc_url;
	return url ? url : "";
}

// The format is the table's own, never outside text, so the format
// warning has nothing to check here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static std::string form_text(const api_status_code &row, int id, const char *text)
{
	const char *arg = text ? text : "";
	switch (row.kind) {
	case PARAM_NONE:
		return row.text;
	case PARAM_COUNT:
		return format_text(row.text, total_pools);
	case PARAM_CMD:
		return format_text(row.text, "command");
	case PARAM_PMAX:
		// With 3 pools and id 7 this reads "Invalid pool id 7 - range is 0 - 2".
		return format_text(row.text, id, total_pools - 1);
	case PARAM_POOL:
		return format_text(row.text, id, pool_url(id));
	case PARAM_STR:
		return format_text(row.text, arg);
	case PARAM_ID:
		return format_text(row.text, id);
	case PARAM_BOOL:
		return format_text(row.text, id ? "true" : "false");
	case PARAM_SET:
		// This format takes the text first and the number second, the reverse of the next case;
		// swapping them would hand a number to %s.
		return format_text(row.text, arg, id);
	case PARAM_INT_STR:
	case PARAM_ID_STR:
		return format_text(row.text, id, arg);
	}
	return row.text;
}
#pragma GCC diagnostic pop

// severity and out are written only when the code is found, so the caller's own defaults survive a
// failed lookup; message() relies on this for its 'F'.
bool message_text(int code, int id, const char *text, char *severity, std::string *out)
{
	// The null text is tested before the code is compared, so the end row's -1 can never match.
	for (const api_status_code *row = codes; row->text; row++) {
		if (row->code == code) {
			*severity = row->severity;
			*out = form_text(*row, id, text);
			return true;
		}
	}
	return false;
}

void message(api_reply *reply, int code, int id, const char *text, bool isjson)
{
	reply->reset();
	if (isjson) {
		io_add(reply, "{\"STATUS\":[");
		reply->status_open = true;
	}

	// These defaults describe an unknown code: 999 is reported with STATUS F, Code -1 and the Msg
	// "999".
	char severity = 'F';
	std::string msg;
	int shown_code = code;
	if (!message_text(code, id, text, &severity, &msg)) {
		msg = std::to_string(code);
		shown_code = -1;
	}
	const char status[2] = {severity, '\0'};
	api_field *root = nullptr;
	root = api_add_string(root, "STATUS", status, true);
	root = api_add_time(root, "When", &when, true);
	root = api_add_int(root, "Code", &shown_code, true);
	// Msg can carry a pool URL or text from the request, so it is escaped; the severity letter
	// above comes from the table or the default and needs none.
	root = api_add_escape(root, "Msg", msg.c_str(), true);
	root = api_add_escape(root, "Description", opt_api_description ? opt_api_description : "",
			      true);
	print_data(root, reply, isjson, false);

	// Clearing the flag keeps wire_reply() from adding a second "]". If the record or this bracket
	// did not fit, io_add() fails and the flag stays set for the sender.
	if (isjson && io_add(reply, "]"))
		reply->status_open = false;
}
