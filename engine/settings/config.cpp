// Reading configuration files: each key is a long option name of the main
// table, applied through that row's callback, so a file acts like the
// command line. Decoded documents are kept for good: settings point into them.
#include "engine/settings/config.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/settings/options.h"
#include "support/logging.h"

static const int max_loads = 10;

// Every decoded document, kept for the life of the process: settings and
// pools point into their texts. The list itself is never destroyed either,
// so nothing is released at exit while a thread may still read a setting.
static std::vector<json_t *> &documents = *new std::vector<json_t *>;

int include_count;
char *cnfbuf;
bool config_loaded;
int fileconf_load;

static char *problem_fmt(const char *fmt, const char *a, const char *b)
{
	int len = snprintf(nullptr, 0, fmt, a, b);
	char *out = static_cast<char *>(malloc((size_t)len + 1));
	if (out)
		snprintf(out, (size_t)len + 1, fmt, a, b);
	return out;
}

static bool is_pools_row(const opt_entry &row)
{
	return !strncmp(row.names, "--pools", 7) && (!row.names[7] || row.names[7] == '|');
}

static bool has_credentials(json_t *object)
{
	return json_object_get(object, "user") || json_object_get(object, "pass") ||
	       json_object_get(object, "userpass");
}

// An object that describes a pool is that one pool: its URL and
// credentials never fill another pool. One without a URL is refused, so
// its credentials cannot reach the next object's server.
static char *apply_object(const opt_entry &row, json_t *object, size_t position)
{
	bool has_url = json_is_string(json_object_get(object, "url"));
	if (!has_url && !is_pools_row(row) && !has_credentials(object))
		return parse_config(object, false);
	if (!has_url) {
		char *text = problem_fmt("Pool %s in configuration file has no url",
					 std::to_string(position).c_str(), "");
		if (!text)
			quit(1, "Malloc failure in json error");
		return text;
	}
	struct pool *outer = begin_file_pool();
	char *err = parse_config(object, false);
	end_file_pool(outer);
	return err;
}

// Applies one element (at position) of an array, or a lone value, to a
// value row.
static char *apply_value(const opt_entry &row, json_t *val, size_t position)
{
	if (json_is_string(val))
		return row.value_cb(json_string_value(val), row.arg);
	if (json_is_object(val))
		return apply_object(row, val, position);
	return nullptr;
}

static char *apply_key(const opt_entry &row, json_t *val)
{
	if (row.type == OPT_VALUE && json_is_string(val))
		return apply_value(row, val, 0);
	if (row.type == OPT_VALUE && json_is_array(val)) {
		size_t i;
		json_t *elem;
		json_array_foreach(val, i, elem)
		{
			if (char *err = apply_value(row, elem, i))
				return err;
		}
		return nullptr;
	}
	if (row.type == OPT_FLAG && json_is_true(val))
		return row.flag_cb(row.arg);
	return option_problem("Invalid value");
}

// A problem with one key: logged at top level, handed up from a nested object.
static char *key_problem(const std::string &name, char *err, bool top_level)
{
	if (top_level) {
		applog(LOG_LEVEL_ERROR, "Invalid config option %s: %s", name.c_str(), err);
		fileconf_load = -1;
		free(err);
		return nullptr;
	}
	char *nested = problem_fmt("Parsing JSON option %s: %s", name.c_str(), err);
	free(err);
	if (!nested)
		quit(1, "Malloc failure in json error");
	return nested;
}

char *parse_config(json_t *config, bool top_level)
{
	if (top_level && fileconf_load == 0)
		fileconf_load = 1;
	for (const opt_entry *row = opt_config_table; row->type != OPT_END; row++) {
		if (row->type == OPT_SUBTABLE)
			quit(1, "JSON config table may not hold a nested table");
		char *handed_up = nullptr;
		for_each_long_name(*row, [&](const char *key_text, size_t keylen) {
			std::string key(key_text, keylen);
			json_t *val = json_object_get(config, key.c_str());
			if (!val || handed_up)
				return;
			if (char *err = apply_key(*row, val))
				handed_up = key_problem("--" + key, err, top_level);
		});
		if (handed_up)
			return handed_up;
	}
	json_t *include = json_object_get(config, "include");
	if (json_is_string(include))
		return load_config(json_string_value(include), nullptr);
	return nullptr;
}

// Decodes a configuration file. Only a regular file is read: opening a
// FIFO would block start-up until some writer came, and a device or a
// directory never holds a configuration (reading one may not even end).
// The descriptor that was checked is the one read, and the open itself
// does not wait.
static json_t *decode_regular_file(const char *path, json_error_t *err)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return json_load_file(path, 0, err); // its own text for the failed open
	struct stat st;
	json_t *config = nullptr;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		snprintf(err->text, sizeof(err->text), "%s", "not a regular file");
	else
		config = json_loadfd(fd, 0, err);
	close(fd);
	return config;
}

char *load_config(const char *path, void *)
{
	if (!cnfbuf) {
		cnfbuf = strdup(path);
		if (!cnfbuf)
			quit(1, "Failed to malloc cnfbuf");
	}
	if (++include_count > max_loads)
		return option_problem("Too many levels of JSON includes (limit 10) or a loop");

	json_error_t err;
	err.text[0] = '\0';
	json_t *config = decode_regular_file(path, &err);
	if (!json_is_object(config)) {
		json_decref(config);
		char *text = problem_fmt("JSON decode of file '%s' failed\n %s", path, err.text);
		if (!text)
			quit(1, "Malloc failure in json error");
		return text;
	}
	config_loaded = true;
	documents.push_back(config);
	// An included file's own keys belong to no pool object around it.
	struct pool *outer = suspend_file_pool();
	char *problem = parse_config(config, true);
	end_file_pool(outer);
	return problem;
}

void load_default_config(void)
{
	if (config_loaded)
		return;
	char name[PATH_MAX];
	default_save_file(name, sizeof(name));
	free(cnfbuf);
	cnfbuf = strdup(name);
	if (!cnfbuf)
		quit(1, "Failed to malloc cnfbuf");
	// The probe must not wait on a FIFO either; load_config refuses
	// anything but a regular file, which start-up reports as unusable.
	int probe = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (probe < 0) {
		free(cnfbuf);
		cnfbuf = nullptr;
		return;
	}
	close(probe);
	// Start-up goes on without the rest of the file, but says what went
	// wrong as "-c" would: a missing include or an include loop is no
	// silent success.
	char *problem = load_config(name, nullptr);
	if (!problem)
		return;
	applog(LOG_LEVEL_ERROR, "%s", problem);
	free(problem);
	if (fileconf_load > 0)
		fileconf_load = -1;
}
