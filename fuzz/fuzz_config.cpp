// Fuzz target: the configuration loader. The bytes are a JSON document
// applied as a top-level configuration file, through the option table's
// own callbacks, as "--config" would.
//
// The "sharelog" key is taken out first: it opens the file or descriptor
// its value names (fuzzed values would write to the fuzzer's own
// descriptors). Files that "include" names are read from a private empty
// directory, so mostly they are missing. Documents are kept for good, as
// the program keeps them (settings point into their texts).
#include "engine/settings/config.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static std::vector<json_t *> &kept = *new std::vector<json_t *>;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	char dir[] = "/tmp/qx-fuzz-config-XXXXXX";
	if (!mkdtemp(dir) || chdir(dir) != 0)
		abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	json_error_t err;
	json_t *config = json_loadb(reinterpret_cast<const char *>(data), size, 0, &err);
	if (!json_is_object(config)) {
		json_decref(config);
		return 0;
	}
	json_object_del(config, "sharelog");
	kept.push_back(config);
	include_count = 0;
	fileconf_load = 0;
	free(parse_config(config, true));
	return 0;
}
