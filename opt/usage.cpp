// The usage text built from the registered rows: the line of short letters,
// then every visible row under its heading with a 20-column name field.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "opt/opt.h"

constexpr size_t NAME_WIDTH = 20;

// The extra text of the first row that prints usage, else the empty text.
static const char *default_extra()
{
	for (unsigned i = 0; i < opt_count; i++)
		if (opt_table[i].type == OPT_FLAG && opt_table[i].flag_cb == opt_usage_and_exit &&
		    opt_table[i].arg)
			return static_cast<const char *>(opt_table[i].arg);
	return "";
}

static std::string usage_line(const char *argv0, const char *extra)
{
	std::string letters;
	unsigned i;
	for (const char *p = first_sopt(&i); p; p = next_sopt(p, &i))
		if (opt_table[i].desc != opt_hidden)
			letters += *p;
	std::string line = "Usage: ";
	line += argv0 ? argv0 : "";
	if (!letters.empty())
		line += " [-" + letters + "]";
	line += " ";
	line += extra;
	line += "\n";
	return line;
}

static std::string row_text(const opt_entry &row)
{
	if (row.type == OPT_SUBTABLE)
		return std::string(row.desc) + ":\n";
	std::string text = row.names;
	if (row.type == OPT_VALUE && !strpbrk(row.names, " ="))
		text += " <arg>";
	if (text.size() < NAME_WIDTH)
		text.append(NAME_WIDTH - text.size(), ' ');
	else
		text += ' ';
	text += row.desc;
	if (row.show) {
		// A show function that fills the whole buffer runs into the "...".
		char buf[OPT_SHOW_LEN + sizeof("...")];
		memcpy(buf + OPT_SHOW_LEN, "...", sizeof("..."));
		row.show(buf, row.arg);
		text += " (default: ";
		text += buf;
		text += ")";
	}
	return text + "\n";
}

char *opt_usage(const char *argv0, const char *extra)
{
	try {
		std::string text = usage_line(argv0, extra ? extra : default_extra());
		for (unsigned i = 0; i < opt_count; i++)
			if (opt_table[i].desc != opt_hidden)
				text += row_text(opt_table[i]);
		char *out = static_cast<char *>(malloc(text.size() + 1));
		if (out)
			memcpy(out, text.c_str(), text.size() + 1);
		return out;
	} catch (const std::bad_alloc &) {
		return nullptr;
	}
}
