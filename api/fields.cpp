// The field adders: a record's fields, each pointing at the caller's
// variable or holding its own copy of the value.
#include "api/reply.h"

#include "support/logging.h"

#include <cstring>
#include <new>

// Bytes of the value that a copy of each type holds; 0 for texts.
static size_t copy_size(uint32_t type)
{
	switch (type) {
	case API_INT:
		return sizeof(int);
	case API_UINT:
	case API_UINT32:
		return sizeof(uint32_t);
	case API_UINT64:
		return sizeof(uint64_t);
	case API_DOUBLE:
	case API_ELAPSED:
	case API_MHS:
	case API_MHTOTAL:
	case API_UTILITY:
	case API_FREQ:
	case API_HS:
	case API_DIFF:
		return sizeof(double);
	case API_BOOL:
		return sizeof(bool);
	case API_TIMEVAL:
		return sizeof(struct timeval);
	case API_TIME:
		return sizeof(time_t);
	case API_TEMP:
	case API_VOLTS:
		return sizeof(float);
	default:
		return 0;
	}
}

// These types are copied as strings of any length, so copy_size has no size for them.
static bool is_text(uint32_t type)
{
	return type == API_ESCAPE || type == API_STRING || type == API_CONST;
}

// data points into the field's own string, so the text lives as long as the field, and the field
// must stay at its address.
static void set_text(api_field *field, uint32_t type, const char *text)
{
	field->type = type;
	field->copy_text = text;
	field->data = field->copy_text.c_str();
	field->data_owned = false;
}

// Fields form a ring in the order they were added, and root stays the first one. A null root
// starts a new ring, so the caller must keep the returned pointer. Without copy_data the caller's
// variable must outlive the printing of the record.
api_field *api_add_data_full(api_field *root, const char *name, uint32_t type, const void *data,
			     bool copy_data)
{
	api_field *field = new api_field{};
	field->name = name;
	field->type = type;
	field->data = data;
	field->data_owned = copy_data;

	// Tested before the copying branches, which would otherwise read through the null pointer.
	if (!data) {
		set_text(field, API_CONST, "(null)");
	} else if (!copy_data) {
		// Read when the record is printed.
	} else if (type >= API_FIELD_TYPES) {
		applog(LOG_LEVEL_ERROR, "API: unknown1 data type %d ignored", (int)type);
		set_text(field, API_STRING, "Unknown");
	} else if (is_text(type)) {
		field->copy_text = static_cast<const char *>(data);
		field->data = field->copy_text.c_str();
	} else {
		// The size comes from the type alone, so data must point at a variable of that type, and
		// copy_value must have room for the largest size in copy_size.
		memcpy(field->copy_value, data, copy_size(type));
		field->data = field->copy_value;
	}

	if (!root) {
		field->prev = field->next = field;
		return field;
	}
	// root->prev is the last field, so the new one goes between it and root. With A and B in the
	// ring, C gets next A and prev B, then B's next and A's prev become C. A's prev must change
	// last, because the line before still reaches B through it.
	field->next = root;
	field->prev = root->prev;
	root->prev->next = field;
	root->prev = field;
	return root;
}

void api_free_fields(api_field *root)
{
	if (!root)
		return;
	// Opens the ring so that the walk ends at the last field. A single field is its own prev and
	// gets a null next as well.
	root->prev->next = nullptr;
	while (root) {
		// Read before the delete, since the field is gone afterwards.
		api_field *next = root->next;
		delete root;
		root = next;
	}
}

// The typed pointer lets the compiler refuse a variable of the wrong type, which the void pointer
// of api_add_data_full would accept.
#define API_ADDER(fn, ctype, type)                                                   \
	api_field *fn(api_field *root, const char *name, ctype data, bool copy_data) \
	{                                                                            \
		return api_add_data_full(root, name, type, data, copy_data);         \
	}

// The C type and the tag in a row must agree with copy_size: a double pointer tagged API_TEMP
// would have just a float's bytes copied.
API_ADDER(api_add_escape, const char *, API_ESCAPE)
API_ADDER(api_add_string, const char *, API_STRING)
API_ADDER(api_add_const, const char *, API_CONST)
API_ADDER(api_add_int, const int *, API_INT)
API_ADDER(api_add_uint, const unsigned int *, API_UINT)
API_ADDER(api_add_uint32, const uint32_t *, API_UINT32)
API_ADDER(api_add_uint64, const uint64_t *, API_UINT64)
API_ADDER(api_add_double, const double *, API_DOUBLE)
API_ADDER(api_add_elapsed, const double *, API_ELAPSED)
API_ADDER(api_add_bool, const bool *, API_BOOL)
API_ADDER(api_add_timeval, const struct timeval *, API_TIMEVAL)
API_ADDER(api_add_time, const time_t *, API_TIME)
API_ADDER(api_add_mhs, const double *, API_MHS)
API_ADDER(api_add_mhtotal, const double *, API_MHTOTAL)
API_ADDER(api_add_temp, const float *, API_TEMP)
API_ADDER(api_add_utility, const double *, API_UTILITY)
API_ADDER(api_add_freq, const double *, API_FREQ)
API_ADDER(api_add_volts, const float *, API_VOLTS)
API_ADDER(api_add_hs, const double *, API_HS)
API_ADDER(api_add_diff, const double *, API_DIFF)
