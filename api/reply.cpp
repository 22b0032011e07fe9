// Appending to the reply, escaping, and printing a record in either form.
#include "api/reply.h"

#include "support/logging.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Builds reply text under a fixed size cap and turns typed field lists into records. print_data()
// lets format_record() walk the list, with field_text() choosing a format by type and
// escape_string() protecting the texts marked for it, and passes the whole record to io_add(). A
// text that does not fit is refused entirely and blocks all later ones, so a reply is never cut
// inside a record and has no gaps. Formatting also frees the list, so it can be printed only once.
bool io_add(api_reply *reply, std::string_view text)
{
	if (reply->full)
		return false;
	// The extra 1 is the closing NUL, so the text itself can reach 65431 bytes.
	if (reply->text.size() + text.size() + 1 > API_REPLY_CAP) {
		reply->full = true;
		return false;
	}
	reply->text.append(text);
	return true;
}

// Length of the well-formed UTF-8 sequence at s (at most left bytes), or 0
// when the byte there starts none.
static size_t utf8_length(const unsigned char *s, size_t left)
{
	size_t len;
	// The smallest code point that needs this length; anything lower is an overlong form, such as
	// c0 80 for zero.
	unsigned int min;
	if (s[0] < 0x80)
		return 1;
	if ((s[0] & 0xe0) == 0xc0) {
		len = 2;
		min = 0x80;
	} else if ((s[0] & 0xf0) == 0xe0) {
		len = 3;
		min = 0x800;
	} else if ((s[0] & 0xf8) == 0xf0) {
		len = 4;
		min = 0x10000;
	} else {
		return 0;
	}
	// A sequence cut off by the end of the text is refused before its missing bytes are read.
	if (len > left)
		return 0;
	// Keeps the payload bits of the lead byte. For c3 a9 the mask is 0x1f, which leaves 3, and the
	// loop then makes (3 << 6) | 0x29 = 0xe9.
	unsigned int code = s[0] & (0x7f >> len);
	for (size_t i = 1; i < len; i++) {
		if ((s[i] & 0xc0) != 0x80)
			return 0;
		code = (code << 6) | (s[i] & 0x3f);
	}
	// Besides overlong forms this refuses values beyond Unicode and the surrogate halves, which
	// are not valid in UTF-8.
	if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
		return 0;
	return len;
}

static void append_json_escaped(std::string *out, std::string_view text)
{
	const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
	size_t n = text.size();
	for (size_t i = 0; i < n;) {
		unsigned char c = s[i];
		if (c == '"' || c == '\\') {
			out->push_back('\\');
			out->push_back((char)c);
			i++;
			continue;
		}
		if (c >= 0x20 && c < 0x80) {
			out->push_back((char)c);
			i++;
			continue;
		}
		// A valid sequence is copied whole, while a bad byte uses up only itself, so decoding
		// resumes at the very next byte.
		size_t len = c >= 0x80 ? utf8_length(s + i, n - i) : 0;
		if (len) {
			out->append(reinterpret_cast<const char *>(s + i), len);
			i += len;
			continue;
		}
		// A control character or a byte that starts no UTF-8
		// sequence (shown as the code point of the same value).
		char hex[8];
		switch (c) {
		case '\n':
			out->append("\\n");
			break;
		case '\r':
			out->append("\\r");
			break;
		case '\t':
			out->append("\\t");
			break;
		default:
			snprintf(hex, sizeof(hex), "\\u%04x", c);
			out->append(hex);
		}
		i++;
	}
}

std::string escape_string(std::string_view text, bool isjson)
{
	std::string out;
	out.reserve(text.size() + 8);
	if (isjson) {
		append_json_escaped(&out, text);
		return out;
	}
	for (char c : text) {
		// These characters separate names, values, fields and records in the plain form: "a=b,c"
		// becomes "a\=b\,c".
		if (c == ',' || c == '=' || c == '|' || c == '\\')
			out.push_back('\\');
		out.push_back(c);
	}
	return out;
}

template <typename T> static T field_value(const api_field *field)
{
	T value;
	// T has to be the type the field was added with, since exactly that many bytes are read.
	// Copying them puts no alignment demand on data.
	memcpy(&value, field->data, sizeof(value));
	return value;
}

static std::string printf_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string printf_text(const char *format, ...)
{
	char buf[512];
	va_list args;
	va_start(args, format);
	int len = vsnprintf(buf, sizeof(buf), format, args);
	va_end(args);
	if (len < 0)
		return std::string();
	// len leaves out the NUL, so 511 characters is the longest text that fits whole.
	if ((size_t)len < sizeof(buf))
		return std::string(buf, (size_t)len);
	// Only a huge double gets here ("%f" of 1e300 has 300 digits).
	std::string out((size_t)len, '\0');
	va_start(args, format);
	vsnprintf(out.data(), (size_t)len + 1, format, args);
	va_end(args);
	return out;
}

// The value of one field as it prints; texts come back with quoted set.
static std::string field_text(const api_field *field, bool isjson, bool *quoted)
{
	*quoted = false;
	switch (field->type) {
	case API_ESCAPE:
		*quoted = true;
		return escape_string(static_cast<const char *>(field->data), isjson);
	case API_STRING:
	// These texts go out unescaped, so the caller has to pass ones without quotes or separators.
	case API_CONST:
		*quoted = true;
		return static_cast<const char *>(field->data);
	case API_INT:
		return printf_text("%d", field_value<int>(field));
	case API_UINT:
	case API_UINT32:
		return printf_text("%u", field_value<unsigned int>(field));
	case API_UINT64:
		return printf_text("%" PRIu64, field_value<uint64_t>(field));
	case API_DOUBLE:
		return printf_text("%f", field_value<double>(field));
	case API_ELAPSED:
		return printf_text("%.0f", field_value<double>(field));
	case API_BOOL:
		return field_value<bool>(field) ? "true" : "false";
	case API_TIMEVAL: {
		struct timeval tv = field_value<struct timeval>(field);
		// The microseconds are padded to six digits: 5 s and 42 us print as 5.000042, not 5.42.
		return printf_text("%ld.%06ld", (long)tv.tv_sec, (long)tv.tv_usec);
	}
	case API_TIME:
		return printf_text("%" PRIu64, (uint64_t)field_value<time_t>(field));
	case API_MHS:
	case API_UTILITY:
	case API_FREQ:
		return printf_text("%.2f", field_value<double>(field));
	case API_MHTOTAL:
		return printf_text("%.4f", field_value<double>(field));
	case API_TEMP:
		// The variable is a float and has to be read as one; reading a double would run past its
		// four bytes.
		return printf_text("%.2f", (double)field_value<float>(field));
	case API_VOLTS:
		return printf_text("%.3f", (double)field_value<float>(field));
	case API_HS:
		return printf_text("%.15f", field_value<double>(field));
	case API_DIFF:
		return printf_text("%.8f", field_value<double>(field));
	default:
		// The record still gets a quoted value here, so it stays well-formed.
		applog(LOG_LEVEL_ERROR, "API: unknown2 data type %d ignored", (int)field->type);
		*quoted = true;
		return "Unknown";
	}
}

std::string format_record(api_field *root, bool isjson, bool precom)
{
	const char *quote = isjson ? "\"" : "";
	const char sep = isjson ? ':' : '=';
	std::string out;
	if (precom)
		out.push_back(',');
	if (isjson)
		out.push_back('{');
	// The list is circular, so the walk ends on coming back to root. A null root gives an empty
	// record, "{}" or "|".
	for (api_field *field = root; field;) {
		bool quoted;
		std::string value = field_text(field, isjson, &quoted);
		if (field != root)
			out.push_back(',');
		out.append(quote).append(field->name).append(quote).push_back(sep);
		if (quoted)
			out.append(quote).append(value).append(quote);
		else
			out.append(value);
		field = field->next == root ? nullptr : field->next;
	}
	out.push_back(isjson ? '}' : '|');
	api_free_fields(root);
	return out;
}

void print_data(api_field *root, api_reply *reply, bool isjson, bool precom)
{
	// Formatting comes first, so the list is freed even when the reply is full and refuses the
	// record.
	io_add(reply, format_record(root, isjson, precom));
}

bool open_section(api_reply *reply, const char *name, bool isjson, bool one_record)
{
	if (reply->full)
		return false;
	if (isjson)
		return io_add(reply, std::string(",\"") + name + "\":[");
	if (one_record)
		io_add(reply, std::string(name) + ",");
	// The plain form has no bracket to close, so the answer is false even when a name was written.
	return false;
}
