// The command groups and the allowed-client list of the RPC API.
#include "api/access.h"

#include "api/commands.h"

#include <cctype>
#include <cstring>
#include <strings.h>

// Turns the two access option texts into tables, then answers which group a client address has and
// whether that group may run a command. The groups must be built first: an allowed-client entry
// keeps a letter other than W only if that group's list already exists. A fault in the groups
// stops the build with a message, while a bad client entry is dropped and the rest still count.
static std::string entry_fault(const char *format, const std::string &arg)
{
	std::string out(format);
	size_t at = out.find("%s");
	return out.replace(at, 2, arg);
}

static std::string letter_fault(const char *format, char letter)
{
	std::string out(format);
	size_t at = out.find("%c");
	return out.replace(at, 2, 1, letter);
}

// The bars on both sides make this a whole-name match: "pool" is not found in "|pools|".
static bool in_list(const std::string &list, const char *name)
{
	return list.find(std::string("|") + name + "|") != std::string::npos;
}

// Accepts any case in the setting. build_group then stores row->name, the table's spelling,
// because in_list compares exactly.
static const api_command *find_command_nocase(const std::string &name)
{
	for (const api_command *row = cmds; row->name; row++) {
		if (!strcasecmp(row->name, name.c_str()))
			return row;
	}
	return nullptr;
}

static void add_read_commands(std::string *list)
{
	for (const api_command *row = cmds; row->name; row++) {
		if (!row->write_mode && !in_list(*list, row->name))
			list->append(row->name).append("|");
	}
}

// One "G:cmd:cmd" entry.
static bool build_group(const std::string &entry, api_groups *groups, std::string *problem)
{
	if (entry.size() < 2 || entry[1] != ':') {
		*problem = entry_fault("API invalid group name '%s'",
				       entry.substr(0, entry.find(':')));
		return false;
	}
	char written = entry[0];
	char letter = (char)toupper((unsigned char)written);
	if (letter < 'A' || letter > 'Z') {
		*problem = letter_fault("API invalid group name '%c'", written);
		return false;
	}
	if (letter == 'W' || letter == 'R') {
		*problem = letter_fault("API group name can't be '%c'", letter);
		return false;
	}
	std::string &list = groups->lists[letter - 'A'];
	// Even "A:" is stored as "|", so a list that is not empty means the letter was used before, as
	// "a" or "A".
	if (!list.empty()) {
		*problem = letter_fault("API duplicate group name '%c'", written);
		return false;
	}

	std::string commands = "|";
	bool all_reads = false;
	std::string rest = entry.substr(2);
	// A trailing colon yields one more, empty name, which is refused as unknown. "A:" alone skips
	// the loop and makes a group without commands.
	for (size_t start = 0; !rest.empty() && start <= rest.size();) {
		size_t end = rest.find(':', start);
		if (end == std::string::npos)
			end = rest.size();
		std::string name = rest.substr(start, end - start);
		start = end + 1;
		if (name == "*") {
			all_reads = true;
			continue;
		}
		const api_command *row = find_command_nocase(name);
		if (!row) {
			*problem = "API unknown command '" + name + "' in group '" + letter + "'";
			return false;
		}
		if (!in_list(commands, row->name))
			commands.append(row->name).append("|");
	}
	if (all_reads)
		add_read_commands(&commands);
	list = commands;
	return true;
}

bool build_api_groups(const char *setting, api_groups *groups, std::string *problem)
{
	*groups = api_groups{};
	std::string text = setting ? setting : "";
	if (!text.empty()) {
		// The <= lets a trailing comma yield an empty last entry, which build_group refuses.
		for (size_t start = 0; start <= text.size();) {
			size_t end = text.find(',', start);
			if (end == std::string::npos)
				end = text.size();
			if (!build_group(text.substr(start, end - start), groups, problem))
				return false;
			start = end + 1;
		}
	}
	std::string &read = groups->lists['R' - 'A'];
	read = "|";
	add_read_commands(&read);
	return true;
}

bool group_allows(const api_groups &groups, char group, const char *name)
{
	if (group == 'W')
		return true;
	// Also stops the 0 that client_group gives for an unmatched address from being used as an
	// index.
	if (group < 'A' || group > 'Z')
		return false;
	return in_list(groups.lists[group - 'A'], name);
}

// A decimal number of at most max; false for an empty text, any other
// character or a larger value.
static bool read_decimal(const std::string &text, unsigned int max, unsigned int *value)
{
	// Ten digits are enough for any 32-bit value and keep v from overflowing.
	if (text.empty() || text.size() > 10)
		return false;
	unsigned long long v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + (unsigned)(c - '0');
	}
	if (v > max)
		return false;
	*value = (unsigned int)v;
	return true;
}

// Parts fill the address from the top byte down, and parts left out stay zero: "10.1" gives
// 10.1.0.0.
static bool parse_address(const std::string &text, uint32_t *addr)
{
	uint32_t value = 0;
	size_t start = 0;
	for (int part = 0; part < 4; part++) {
		size_t end = text.find('.', start);
		std::string piece =
			text.substr(start, end == std::string::npos ? end : end - start);
		unsigned int byte;
		if (!read_decimal(piece, 255, &byte))
			return false;
		value |= byte << (24 - 8 * part);
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	*addr = value;
	return true;
}

static bool parse_allow_entry(std::string entry, const api_groups &groups, ip_access_entry *out)
{
	size_t skip = entry.find_first_not_of(" \t");
	if (skip == std::string::npos)
		return false;
	entry.erase(0, skip);

	out->group = 'R';
	if (entry.size() >= 2 && isalpha((unsigned char)entry[0]) && entry[1] == ':') {
		char letter = (char)toupper((unsigned char)entry[0]);
		// A letter whose group does not exist leaves the entry valid, but with the read-only group
		// R.
		if (letter == 'W' || !groups.lists[letter - 'A'].empty())
			out->group = letter;
		entry.erase(0, 2);
	}
	if (entry == "0/0") {
		// A zero mask turns every address into 0, so this entry matches all clients. Other texts
		// ending in "/0" are refused below.
		out->ip = out->mask = 0;
		return true;
	}

	out->mask = 0xffffffffu;
	size_t slash = entry.find('/');
	if (slash != std::string::npos) {
		unsigned int bits;
		if (!read_decimal(entry.substr(slash + 1), 32, &bits) || bits < 1)
			return false;
		// For 24 bits, 0xffffffff >> 24 is 0xff, inverted 0xffffff00. 32 needs its own case, since
		// shifting a 32-bit value by 32 is undefined.
		out->mask = bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
		entry.erase(slash);
	}
	uint32_t addr;
	if (!parse_address(entry, &addr))
		return false;
	out->ip = addr & out->mask;
	return true;
}

std::vector<ip_access_entry> parse_api_allow(const char *setting, const api_groups &groups)
{
	std::vector<ip_access_entry> entries;
	std::string text = setting ? setting : "";
	for (size_t start = 0; start <= text.size();) {
		size_t end = text.find(',', start);
		if (end == std::string::npos)
			end = text.size();
		ip_access_entry entry;
		if (parse_allow_entry(text.substr(start, end - start), groups, &entry))
			entries.push_back(entry);
		start = end + 1;
	}
	return entries;
}

char client_group(const std::vector<ip_access_entry> &entries, uint32_t addr)
{
	// The first match wins, so a narrow entry has an effect only when it stands before a wider one
	// that covers it.
	for (const ip_access_entry &entry : entries) {
		if ((addr & entry.mask) == entry.ip)
			return entry.group;
	}
	return 0;
}
