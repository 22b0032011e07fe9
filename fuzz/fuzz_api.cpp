// Fuzz target: what reaches the RPC API from outside. A request in both
// forms ("command|parameter" and a JSON object), and the access options
// "--api-groups" and "--api-allow" (the text after the first NUL, split
// again at the next one).
#include "api/access.h"
#include "api/server.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> parts = input_texts(data, size);
	api_request req = parse_request(parts[0].c_str());
	if (!req.isjson && req.command.size() > parts[0].size())
		abort();

	api_groups groups;
	std::string problem;
	const char *setting = parts.size() > 1 ? parts[1].c_str() : nullptr;
	if (!build_api_groups(setting, &groups, &problem))
		return 0;
	const char *allow = parts.size() > 2 ? parts[2].c_str() : "";
	std::vector<ip_access_entry> entries = parse_api_allow(allow, groups);
	for (const ip_access_entry &entry : entries) {
		if (entry.ip & ~entry.mask)
			abort(); // entries are stored masked
		if (!client_group(entries, entry.ip))
			abort(); // an entry always matches its own address
	}
	return 0;
}
