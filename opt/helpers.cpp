// Ready-made setters and show functions for option rows.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "opt/opt.h"

// A problem text from a format with one "%s" filled with the argument.
static char *problem(const char *fmt, const char *text)
{
	int len = snprintf(nullptr, 0, fmt, text);
	// The extra byte is for the NUL, which the measured length leaves out. The result is malloc'd,
	// so ownership passes to whoever receives the problem text.
	char *out = static_cast<char *>(malloc((size_t)len + 1));
	// Exits rather than returning null, because a null result from a setter means success.
	if (!out) {
		fputs("Out of memory building an option problem text\n", stderr);
		exit(1);
	}
	snprintf(out, (size_t)len + 1, fmt, text);
	return out;
}

char *opt_invalid_argument(const char *text)
{
	return problem("Invalid argument '%s'", text);
}

// As with the other setters here, nullptr reports success and anything else is a problem text on
// the heap.
char *opt_set_bool(void *flag)
{
	*static_cast<bool *>(flag) = true;
	return nullptr;
}

char *opt_set_invbool(void *flag)
{
	*static_cast<bool *>(flag) = false;
	return nullptr;
}

char *opt_inc_intval(void *value)
{
	(*static_cast<int *>(value))++;
	return nullptr;
}

char *opt_set_bool_arg(const char *text, void *flag)
{
	if (!strcasecmp(text, "yes") || !strcasecmp(text, "true"))
		return opt_set_bool(flag);
	if (!strcasecmp(text, "no") || !strcasecmp(text, "false"))
		return opt_set_invbool(flag);
	// Case is ignored above, but other spellings such as "1" or "on" end here with the flag
	// untouched.
	return opt_invalid_argument(text);
}

char *opt_set_invbool_arg(const char *text, void *flag)
{
	char *err = opt_set_bool_arg(text, flag);
	// The flip relies on the call above having just stored the plain value: "yes" stores true,
	// then becomes false. After an error nothing was stored, so flipping would change the old
	// setting.
	if (!err)
		*static_cast<bool *>(flag) = !*static_cast<bool *>(flag);
	return err;
}

// Stores the pointer, not a copy, so the argument text must outlive every use of the setting.
char *opt_set_charp(const char *text, void *place)
{
	*static_cast<const char **>(place) = text;
	return nullptr;
}

// strtol with base 0: blanks, sign, "0x" hex, leading "0" octal.
static char *parse_long(const char *text, long *out)
{
	char *end;
	// strtol sets errno only on failure, so an old ERANGE would otherwise be taken for this
	// call's.
	errno = 0;
	*out = strtol(text, &end, 0);
	// An empty text leaves end on its NUL and would pass the second test alone; "12x" leaves end
	// on the "x".
	if (!text[0] || *end)
		return problem("'%s' is not a number", text);
	if (errno == ERANGE)
		return problem("'%s' is out of range", text);
	return nullptr;
}

char *opt_set_intval(const char *text, void *value)
{
	long l;
	if (char *err = parse_long(text, &l))
		return err;
	if (l > INT_MAX || l < INT_MIN)
		return problem("'%s' is out of range", text);
	*static_cast<int *>(value) = (int)l;
	return nullptr;
}

// Goes through the int setter, so the upper limit is INT_MAX: "3000000000" is out of range. The
// local int keeps the target unchanged on any error.
char *opt_set_uintval(const char *text, void *value)
{
	int i = 0;
	if (char *err = opt_set_intval(text, &i))
		return err;
	if (i < 0)
		return problem("'%s' is negative", text);
	*static_cast<unsigned *>(value) = (unsigned)i;
	return nullptr;
}

// The long setters store the parsed value before the checks.
char *opt_set_longval(const char *text, void *value)
{
	long l;
	char *err = parse_long(text, &l);
	*static_cast<long *>(value) = l;
	return err;
}

// Parsed as a long into the same storage, so the largest value accepted is LONG_MAX.
char *opt_set_ulongval(const char *text, void *value)
{
	if (char *err = opt_set_longval(text, value))
		return err;
	if (*static_cast<long *>(value) < 0)
		return problem("'%s' is negative", text);
	return nullptr;
}

char *opt_set_floatval(const char *text, void *value)
{
	char *end;
	errno = 0;
	double d = strtod(text, &end);
	if (!text[0] || *end)
		return problem("'%s' is not a number", text);
	// A finite double can still be too big for a float, as "1e39" is; "inf" is not finite and gets
	// through as infinity.
	if (errno == ERANGE || (std::isfinite(d) && fabs(d) > FLT_MAX))
		return problem("'%s' is out of range", text);
	*static_cast<float *>(value) = (float)d;
	return nullptr;
}

char *opt_version_and_exit(void *version)
{
	printf("%s\n", static_cast<const char *>(version));
	fflush(stdout);
	exit(0);
}

char *opt_usage_and_exit(void *extra)
{
	char *usage = opt_usage(opt_argv0, static_cast<const char *>(extra));
	if (usage)
		fputs(usage, stdout);
	free(usage);
	fflush(stdout);
	exit(0);
}

__attribute__((format(printf, 2, 3))) static void show(char buf[OPT_SHOW_LEN], const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, OPT_SHOW_LEN, fmt, ap);
	va_end(ap);
}

void opt_show_bool(char buf[OPT_SHOW_LEN], const void *flag)
{
	show(buf, "%s", *static_cast<const bool *>(flag) ? "true" : "false");
}

// Shows the option's value, not the flag's, to match opt_set_invbool_arg: "yes" stores false,
// which is shown as "true".
void opt_show_invbool(char buf[OPT_SHOW_LEN], const void *flag)
{
	show(buf, "%s", *static_cast<const bool *>(flag) ? "false" : "true");
}

// The text in quotes; one of 78 characters or more is cut to 78 and its closing
// quote takes the last place, leaving the buffer unterminated on purpose
// (the usage text then appends "...").
void opt_show_charp(char buf[OPT_SHOW_LEN], const void *place)
{
	const char *text = *static_cast<const char *const *>(place);
	if (!text)
		text = "";
	size_t len = strlen(text);
	const size_t room = OPT_SHOW_LEN - 2;
	buf[0] = '"';
	// With 77 characters the closing quote lands at index 78 and the NUL at 79, the last place;
	// one more leaves no room for the NUL.
	if (len >= room) {
		memcpy(buf + 1, text, room);
		buf[OPT_SHOW_LEN - 1] = '"';
		return;
	}
	memcpy(buf + 1, text, len);
	buf[len + 1] = '"';
	buf[len + 2] = '\0';
}

void opt_show_intval(char buf[OPT_SHOW_LEN], const void *value)
{
	show(buf, "%i", *static_cast<const int *>(value));
}

void opt_show_uintval(char buf[OPT_SHOW_LEN], const void *value)
{
	show(buf, "%u", *static_cast<const unsigned *>(value));
}

void opt_show_longval(char buf[OPT_SHOW_LEN], const void *value)
{
	show(buf, "%li", *static_cast<const long *>(value));
}

void opt_show_ulongval(char buf[OPT_SHOW_LEN], const void *value)
{
	show(buf, "%lu", *static_cast<const unsigned long *>(value));
}

// Rounds to one decimal for display only, so 2.71 is shown as "2.7".
void opt_show_floatval(char buf[OPT_SHOW_LEN], const void *value)
{
	show(buf, "%.1f", (double)*static_cast<const float *>(value));
}
