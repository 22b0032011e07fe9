// The reply model of the RPC API: the one reply buffer with its cap, the
// typed field lists that records are built from, printing a record in the
// plain or the JSON form, escaping, and the STATUS section that opens every
// reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/time.h>

// A reply never grows past this many bytes, its terminating NUL counted.
constexpr size_t API_REPLY_CAP = 65432;

// The API thread's one reply, filled by a command handler and sent by the
// server. Owned by the server for as long as it runs.
struct api_reply {
	std::string text;
	// A text was refused for lack of room; everything later is refused too.
	bool full = false;
	// A handler opened a JSON data section; the sender appends its "]".
	bool close = false;
	// "{\"STATUS\":[" went out but its record and "]" did not fit: the
	// sender closes the array, so a cut JSON reply stays valid.
	bool status_open = false;

	void reset()
	{
		text.clear();
		full = close = status_open = false;
	}
};

// Appends text whole or not at all; false when nothing was appended.
bool io_add(api_reply *reply, std::string_view text);

enum api_field_type {
	API_ESCAPE = 0,
	API_STRING = 1,
	API_CONST = 2,
	API_INT = 3,
	API_UINT = 4,
	API_UINT32 = 5,
	API_UINT64 = 6,
	API_DOUBLE = 7,
	API_ELAPSED = 8,
	API_BOOL = 9,
	API_TIMEVAL = 10,
	API_TIME = 11,
	API_MHS = 12,
	API_MHTOTAL = 13,
	API_TEMP = 14,
	API_UTILITY = 15,
	API_FREQ = 16,
	API_VOLTS = 17,
	API_HS = 18,
	API_DIFF = 19,
};
enum {
	API_FIELD_TYPES = 20
};

// One named value of a record; the fields of a record form a circular
// doubly-linked list reached through its first field (null: no fields).
// data points at the caller's variable (read when the record is printed)
// or, with data_owned, at the field's own copy.
struct api_field {
	uint32_t type;
	std::string name;
	const void *data;
	bool data_owned;
	std::string copy_text;                   // an owned text
	alignas(8) unsigned char copy_value[16]; // an owned number, bool or time
	api_field *prev;
	api_field *next;
};

// Links a new field in at the end of root's list; returns the root.
api_field *api_add_data_full(api_field *root, const char *name, uint32_t type, const void *data,
			     bool copy_data);

api_field *api_add_escape(api_field *root, const char *name, const char *data, bool copy_data);
api_field *api_add_string(api_field *root, const char *name, const char *data, bool copy_data);
api_field *api_add_const(api_field *root, const char *name, const char *data, bool copy_data);
api_field *api_add_int(api_field *root, const char *name, const int *data, bool copy_data);
api_field *api_add_uint(api_field *root, const char *name, const unsigned int *data,
			bool copy_data);
api_field *api_add_uint32(api_field *root, const char *name, const uint32_t *data, bool copy_data);
api_field *api_add_uint64(api_field *root, const char *name, const uint64_t *data, bool copy_data);
api_field *api_add_double(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_elapsed(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_bool(api_field *root, const char *name, const bool *data, bool copy_data);
api_field *api_add_timeval(api_field *root, const char *name, const struct timeval *data,
			   bool copy_data);
api_field *api_add_time(api_field *root, const char *name, const time_t *data, bool copy_data);
api_field *api_add_mhs(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_mhtotal(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_temp(api_field *root, const char *name, const float *data, bool copy_data);
api_field *api_add_utility(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_freq(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_volts(api_field *root, const char *name, const float *data, bool copy_data);
api_field *api_add_hs(api_field *root, const char *name, const double *data, bool copy_data);
api_field *api_add_diff(api_field *root, const char *name, const double *data, bool copy_data);

// Releases a whole field list without printing it.
void api_free_fields(api_field *root);

// The record as text ("a=1,b=2|" or "{\"a\":1,\"b\":2}"), with a leading
// "," when precom; releases the list.
std::string format_record(api_field *root, bool isjson, bool precom);

// format_record appended to the reply unless it is full.
void print_data(api_field *root, api_reply *reply, bool isjson, bool precom);

// text with a backslash before each character that needs one: '"' and '\'
// in JSON (where control characters and bytes that are not UTF-8 become
// \u escapes), ',' '=' '|' and '\' in the plain form.
std::string escape_string(std::string_view text, bool isjson);

// Starts a reply: resets it and appends its STATUS section, formed from
// the message table's row for code with the arguments id and text; its
// "When" is the stamp of the request being answered (api/server.h).
void message(api_reply *reply, int code, int id, const char *text, bool isjson);

// The message text of code with its arguments (the Msg of STATUS); false
// when the table has no such code.
bool message_text(int code, int id, const char *text, char *severity, std::string *out);

// Opens a data section (",\"NAME\":[" in JSON, "NAME," in the plain form
// of a one-record section, nothing for sections of indexed records) unless
// the reply is full; answers whether a JSON section was opened, for which
// the caller then sets close.
bool open_section(api_reply *reply, const char *name, bool isjson, bool one_record);
