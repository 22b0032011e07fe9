// Access control of the RPC API: the command groups of "--api-groups" (and
// the built-in read-only group R), and the allowed clients of "--api-allow"
// with their groups. Built by the API thread when the server starts and
// read only by it; "--api-groups" is also checked when options are read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Command lists per group letter: "|name|name|", empty when the group does
// not exist. Group W is never stored: it allows every command.
struct api_groups {
	std::string lists[26];
};

// Builds the groups of setting ("--api-groups"; null counts as empty) and then group R. On a
// fault answers false with the message that ends the program in problem.
bool build_api_groups(const char *setting, api_groups *groups, std::string *problem);

// The groups the server runs with, built when it starts.
extern api_groups apigroups;

// Whether a client of group may run the command name.
bool group_allows(const api_groups &groups, char group, const char *name);

struct ip_access_entry {
	uint32_t ip;   // host byte order, already masked
	uint32_t mask; // host byte order
	char group;    // W, R or a defined group
};

// The valid entries of setting ("--api-allow"), in order; invalid ones are
// dropped.
std::vector<ip_access_entry> parse_api_allow(const char *setting, const api_groups &groups);

// The group of the first entry that matches addr (host byte order), or 0
// when none does.
char client_group(const std::vector<ip_access_entry> &entries, uint32_t addr);
