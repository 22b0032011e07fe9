// Parsing of one option (or one letter of a group of short options) and
// its removal from the argument vector.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "opt/opt.h"

// The element to look at next, or -1 when parsing ends.
static int pick_element(int argc, char *argv[])
{
	if (getenv("POSIXLY_CORRECT")) {
		if (argc < 2 || !argv[1] || argv[1][0] != '-')
			return -1;
		return 1;
	}
	for (int i = 1; i < argc && argv[i]; i++)
		if (argv[i][0] == '-')
			return i;
	return -1;
}

// Shifts the later elements, the terminating null included, down by one.
static void remove_element(int *argc, char *argv[], int idx)
{
	memmove(&argv[idx], &argv[idx + 1], sizeof(argv[0]) * (size_t)(*argc - idx));
	(*argc)--;
}

// What one element resolved to: the row, its name as the row writes it,
// and the argument (with the index of a separate argument element).
struct resolved {
	const opt_entry *row;
	const char *name;
	unsigned name_len;
	const char *optarg;
	int arg_idx;
	bool group_goes_on;
};

static int report(opt_log_fn errlog, char *argv[], const char *name, unsigned len,
		  const char *problem)
{
	errlog("%s: %.*s: %s", argv[0], (int)len, name, problem);
	return -1;
}

// The value argument of a row: the next element when none is attached.
static bool take_separate(int argc, char *argv[], int idx, resolved *r)
{
	if (idx + 1 >= argc || !argv[idx + 1])
		return false;
	r->optarg = argv[idx + 1];
	r->arg_idx = idx + 1;
	return true;
}

static int resolve_long(int argc, char *argv[], int idx, opt_log_fn errlog, resolved *r)
{
	const char *text = argv[idx] + 2;
	unsigned i, len;
	const char *p;
	for (p = first_lopt(&i, &len); p; p = next_lopt(p, &i, &len))
		if (strncmp(text, p, len) == 0 && (text[len] == '=' || text[len] == '\0'))
			break;
	if (!p)
		return report(errlog, argv, argv[idx], (unsigned)strlen(argv[idx]),
			      "unrecognized option");
	r->row = &opt_table[i];
	r->name = p - 2;
	r->name_len = len + 2;
	bool has_eq = text[len] == '=';
	if (r->row->type == OPT_FLAG) {
		if (has_eq)
			return report(errlog, argv, r->name, r->name_len,
				      "doesn't allow an argument");
	} else if (has_eq) {
		r->optarg = text + len + 1;
	} else if (!take_separate(argc, argv, idx, r)) {
		return report(errlog, argv, r->name, r->name_len, "requires an argument");
	}
	return 1;
}

static int resolve_short(int argc, char *argv[], int idx, unsigned *offset, opt_log_fn errlog,
			 resolved *r)
{
	const char *elem = argv[idx];
	char letter = elem[*offset + 1];
	unsigned i;
	const char *p = nullptr;
	if (letter != '\0')
		for (p = first_sopt(&i); p; p = next_sopt(p, &i))
			if (*p == letter)
				break;
	if (!p)
		return report(errlog, argv, elem, (unsigned)strlen(elem), "unrecognized option");
	(*offset)++;
	r->row = &opt_table[i];
	r->name = p - 1;
	r->name_len = 2;
	const char *rest = elem + *offset + 1;
	if (r->row->type == OPT_FLAG) {
		r->group_goes_on = *rest != '\0';
	} else if (*rest != '\0') {
		r->optarg = rest;
	} else if (!take_separate(argc, argv, idx, r)) {
		return report(errlog, argv, r->name, r->name_len, "requires an argument");
	}
	return 1;
}

int parse_one(int *argc, char *argv[], unsigned *offset, opt_log_fn errlog)
{
	int idx = pick_element(*argc, argv);
	if (idx < 0)
		return 0;
	if (strcmp(argv[idx], "--") == 0) {
		remove_element(argc, argv, idx);
		return 0;
	}
	resolved r{nullptr, nullptr, 0, nullptr, -1, false};
	int ret;
	if (argv[idx][1] == '-') {
		assert(*offset == 0);
		ret = resolve_long(*argc, argv, idx, errlog, &r);
	} else {
		ret = resolve_short(*argc, argv, idx, offset, errlog, &r);
	}
	if (ret < 0)
		return ret;

	char *problem = r.row->type == OPT_FLAG ? r.row->flag_cb(r.row->arg)
						: r.row->value_cb(r.optarg, r.row->arg);
	if (problem) {
		report(errlog, argv, r.name, r.name_len, problem);
		free(problem);
		return -1;
	}
	if (r.group_goes_on)
		return 1;
	*offset = 0;
	remove_element(argc, argv, idx);
	if (r.arg_idx >= 0)
		remove_element(argc, argv, idx);
	return 1;
}
