// Writing the running configuration as a configuration file that loads
// back to the same settings, and the default file name for saving.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/settings/config.h"
#include "engine/run/globals.h"
#include "engine/settings/options.h"
#include "engine/pools/pool.h"
#include "support/json_text.h"
#include "support/logging.h"

// Prints the running settings as one JSON object in the format that parse_config reads.
// write_config calls the helpers in a fixed order: write_pools opens the object, every later entry
// brings its own leading comma, and the closing brace comes last. Plain flags and integers are
// found by walking opt_config_table, while settings with special setters are written by hand.
// Escaped texts collect in jedata until the write ends.
static const char default_description[] = "quoxel 3.3.1";

// Texts made by json_escape during one write; write_config releases them.
static std::vector<char *> jedata;

const char *json_escape(const char *text)
{
	std::string out = json_escaped(text);
	char *copy = strdup(out.c_str());
	if (!copy)
		quit(1, "Failed to malloc json_escape");
	// Each call keeps its own copy, so one fprintf can take several results at once, as the url
	// line in write_pools does.
	jedata.push_back(copy);
	return copy;
}

bool config_can_hold(const char *text)
{
	if (!text)
		return true;
	// The loader's own test of the text, so that the two never differ.
	json_t *value = json_string(text);
	json_decref(value);
	return value != nullptr;
}

static void release_jedata()
{
	for (char *text : jedata)
		free(text);
	jedata.clear();
}

static void write_pools(FILE *fcfg)
{
	fputs("{\n\"pools\" : [", fcfg);
	int written = 0;
	for (int i = 0; i < total_pools; i++) {
		const pool *pool = pools[i];
		// The pseudo pool comes back with "--benchmark"; saved, every save
		// and load would add one more.
		if (pool == benchmark_pool)
			continue;
		bool proxied = pool->rpc_proxy != nullptr;
		// The comma depends on written, not on i: with benchmark_pool at index 0, the first pool
		// saved still gets none.
		fprintf(fcfg, "%s\n\t{\n\t\t\"url\" : \"%s%s%s%s\",", written++ ? "," : "",
			proxied ? json_escape(proxytype(pool->rpc_proxytype)) : "",
			proxied ? json_escape(pool->rpc_proxy) : "", proxied ? "|" : "",
			json_escape(pool->rpc_url));
		fprintf(fcfg, "\n\t\t\"user\" : \"%s\",", json_escape(pool->rpc_user));
		fprintf(fcfg, "\n\t\t\"pass\" : \"%s\"\n\t}", json_escape(pool->rpc_pass));
	}
	fputs("\n]\n", fcfg);
}

// Recognises integer rows by their callback, which tells write_rows that arg points to an int. A
// row with another setter, such as set_rotate or set_int_not_negative, is passed over there and
// has to be written separately.
static bool is_int_setter(opt_value_fn cb)
{
	return cb == set_int_0_to_9999 || cb == set_int_1_to_65535 || cb == set_int_0_to_10 ||
	       cb == set_int_1_to_10;
}

// Flags that differ from the option's effect-free state, and the visible
// integer settings, under every long name of their row.
static void write_rows(FILE *fcfg)
{
	for (const opt_entry *row = opt_config_table; row->type != OPT_END; row++) {
		for_each_long_name(*row, [&](const char *key, size_t keylen) {
			if (row->type == OPT_FLAG) {
				bool plain = row->flag_cb == opt_set_bool,
				     inverted = row->flag_cb == opt_set_invbool;
				// A plain flag is saved when its bool is true, an inverted one when it is false:
				// opt_restart false gives "no-restart" : true. Two rows share opt_disable_pool, so
				// exactly one of them is written.
				if ((plain || inverted) &&
				    *static_cast<const bool *>(row->arg) == plain)
					fprintf(fcfg, ",\n\"%.*s\" : true", (int)keylen, key);
			} else if (row->desc != opt_hidden && is_int_setter(row->value_cb)) {
				// Quoted because apply_key refuses a bare JSON number for a value row.
				fprintf(fcfg, ",\n\"%.*s\" : \"%d\"", (int)keylen, key,
					*static_cast<const int *>(row->arg));
			}
		});
	}
}

static void write_strategy(FILE *fcfg)
{
	switch (pool_strategy) {
	case STRATEGY_BALANCE:
		fputs(",\n\"balance\" : true", fcfg);
		break;
	case STRATEGY_LOAD_BALANCE:
		fputs(",\n\"load-balance\" : true", fcfg);
		break;
	case STRATEGY_ROUND_ROBIN:
		fputs(",\n\"round-robin\" : true", fcfg);
		break;
	case STRATEGY_ROTATE:
		fprintf(fcfg, ",\n\"rotate\" : \"%d\"", opt_rotate_period);
		break;
	default:
		break;
	}
}

static void write_schedule(FILE *fcfg, const char *key, const schedtime &when)
{
	// A start time without a stop time loses its enable flag in should_run_at once it is reached,
	// so it is not saved after that. The numbers are not padded: 09:05 is written as 9:5.
	if (when.enable)
		fprintf(fcfg, ",\n\"%s\" : \"%d:%d\"", key, when.tm.tm_hour, when.tm.tm_min);
}

// Runs of selected device numbers: "0-2,4".
static void write_devices(FILE *fcfg)
{
	if (!opt_devs_enabled)
		return;
	fputs(",\n\"device\" : \"", fcfg);
	bool first_run = true;
	for (int i = 0; i < MAX_DEVICES; i++) {
		if (!devices_enabled[i])
			continue;
		int last = i;
		while (last + 1 < MAX_DEVICES && devices_enabled[last + 1])
			last++;
		fprintf(fcfg, "%s%d", first_run ? "" : ",", i);
		if (last > i)
			fprintf(fcfg, "-%d", last);
		first_run = false;
		// Resumes after the run: with 0, 1, 2 and 4 set, i jumps to 2, the loop goes on at 3, and
		// 4 becomes a run of its own.
		i = last;
	}
	fputs("\"", fcfg);
}

static void write_texts(FILE *fcfg)
{
	if (opt_kernel_path && *opt_kernel_path) {
		std::string path = opt_kernel_path;
		if (path.back() == '/')
			path.pop_back();
		fprintf(fcfg, ",\n\"kernel-path\" : \"%s\"", json_escape(path.c_str()));
	}
	write_schedule(fcfg, "sched-start", schedstart);
	write_schedule(fcfg, "sched-stop", schedstop);
	if (opt_socks_proxy && *opt_socks_proxy)
		fprintf(fcfg, ",\n\"socks-proxy\" : \"%s\"", json_escape(opt_socks_proxy));
	write_devices(fcfg);
	if (opt_api_allow)
		fprintf(fcfg, ",\n\"api-allow\" : \"%s\"", json_escape(opt_api_allow));
	if (opt_api_description && strcmp(opt_api_description, default_description))
		fprintf(fcfg, ",\n\"api-description\" : \"%s\"", json_escape(opt_api_description));
	if (opt_api_groups)
		fprintf(fcfg, ",\n\"api-groups\" : \"%s\"", json_escape(opt_api_groups));
}

void write_config(FILE *fcfg)
{
	struct stat st;
	if (fstat(fileno(fcfg), &st) == 0 && S_ISREG(st.st_mode))
		fchmod(fileno(fcfg), S_IRUSR | S_IWUSR);
	write_pools(fcfg);
	write_rows(fcfg);
	fprintf(fcfg, ",\n\"shares\" : \"%d\"", opt_shares);
	write_strategy(fcfg);
	// "remove-disabled" is a plain flag row: write_rows has written it.
	write_texts(fcfg);
	fputs("\n}\n", fcfg);
	release_jedata();
}

void default_save_file(char *buf, size_t bufsiz)
{
	snprintf(buf, bufsiz, "%s",
		 default_config && *default_config ? default_config : "quoxel.conf");
}
