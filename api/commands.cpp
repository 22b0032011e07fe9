// The command table: every command word, its handler and whether it needs
// write access, in the order that group R and "*" list them.
#include "api/commands.h"

#include <cstring>

// Ties each command word to its handler and its write flag, and finds a row by its word. The row
// with the null name ends every walk over the table, so new rows go before it. A row with a false
// flag is open to group R and to groups defined with "*", so the flag decides who may run a new
// command.
const api_command cmds[] = {
	{"version", apiversion, false},   {"config", minerconfig, false},
	{"devs", devstatus, false},       {"pools", poolstatus, false},
	{"summary", summary, false},      {"gpucount", gpucount, false},
	{"pgacount", pgacount, false},    {"switchpool", switchpool, true},
	{"addpool", addpool, true},       {"poolpriority", poolpriority, true},
	{"enablepool", enablepool, true}, {"disablepool", disablepool, true},
	{"removepool", removepool, true}, {"save", dosave, true},
	{"quit", doquit, true},           {"privileged", privileged, true},
	{"notify", notify, false},        {"devdetails", devdetails, false},
	{"restart", dorestart, true},     {"stats", minerstats, false},
	{"check", checkcommand, false},   {"failover-only", failoveronly, true},
	{"coin", minecoin, false},        {"debug", debugstate, true},
	{"setconfig", setconfig, true},   {"usbstats", usbstats, false},
	{"zero", dozero, true},           {"hotplug", dohotplug, true},
	{"asccount", asccount, false},    {nullptr, nullptr, false},
};

// Case counts here, so "Devs" finds nothing. The result points into the static table and must not
// be freed.
const api_command *find_command(const char *name)
{
	for (const api_command *row = cmds; row->name; row++) {
		if (!strcmp(row->name, name))
			return row;
	}
	return nullptr;
}
