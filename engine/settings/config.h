// JSON configuration files: loading (from "--config", "include" and the
// default file) through the option table's own callbacks, and writing the
// running configuration back in the same format.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jansson.h>

#include "opt/opt.h"

extern int include_count;  // file loads attempted this run; at most 10
extern char *cnfbuf;       // heap copy of the first file name tried, or nullptr
extern bool config_loaded; // some file decoded
extern int fileconf_load;  // 0 none yet, 1 top-level object applied, -1 a problem

// Value callback of "--config" (and of "include"): answers a malloc'd
// problem text or nullptr.
char *load_config(const char *path, void *unused);
// Applies one JSON object; nested objects (pools) stop at their first
// problem, top-level ones log it and go on.
char *parse_config(json_t *config, bool top_level);
// Start-up without "--config": the default file, when it can be read.
void load_default_config(void);

// Writes the configuration to an open file; a regular file is made
// readable by its owner only first, as it holds passwords.
void write_config(FILE *fcfg);
// "--default-config" when given, else "quoxel.conf".
void default_save_file(char *buf, size_t bufsiz);
// A JSON-escaped copy, released at the end of the current write_config.
const char *json_escape(const char *text);
// Whether a configuration file can hold text (null holds): the loader
// takes UTF-8 only, so a value of other bytes would be saved into a file
// that never loads again.
bool config_can_hold(const char *text);

// Calls fn(key, keylen) for every long name of a table row; a file key is
// the name without its "--".
template <typename Fn> void for_each_long_name(const opt_entry &row, Fn fn)
{
	for (const char *name = row.names; name;) {
		size_t len = strcspn(name, "|= ");
		if (len > 2 && name[1] == '-')
			fn(name + 2, len - 2);
		name = name[len] == '|' ? name + len + 1 : nullptr;
	}
}
