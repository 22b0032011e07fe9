// The command table of the RPC API and the handlers it names. A handler
// fills the reply (starting it with message) and the server sends it.
#pragma once

#include "api/reply.h"

#include <string>

// param is null when the request gave none; group is the client's access
// group letter ('W' allows everything).
typedef void (*api_handler)(api_reply *reply, char *param, bool isjson, char group);

struct api_command {
	const char *name;
	api_handler handler;
	bool write_mode; // needs write access
};

// The commands in table order; ends with a row whose name is null.
extern const api_command cmds[];

// The row of name (exact, case-sensitive), or null.
const api_command *find_command(const char *name);

// Status commands.
void apiversion(api_reply *reply, char *param, bool isjson, char group);
void minerconfig(api_reply *reply, char *param, bool isjson, char group);
void devstatus(api_reply *reply, char *param, bool isjson, char group);
void poolstatus(api_reply *reply, char *param, bool isjson, char group);
void summary(api_reply *reply, char *param, bool isjson, char group);
void gpucount(api_reply *reply, char *param, bool isjson, char group);
void pgacount(api_reply *reply, char *param, bool isjson, char group);
void asccount(api_reply *reply, char *param, bool isjson, char group);
void notify(api_reply *reply, char *param, bool isjson, char group);
void devdetails(api_reply *reply, char *param, bool isjson, char group);
void minerstats(api_reply *reply, char *param, bool isjson, char group);
void checkcommand(api_reply *reply, char *param, bool isjson, char group);
void minecoin(api_reply *reply, char *param, bool isjson, char group);
void debugstate(api_reply *reply, char *param, bool isjson, char group);
void usbstats(api_reply *reply, char *param, bool isjson, char group);

// Control commands.
void switchpool(api_reply *reply, char *param, bool isjson, char group);
void addpool(api_reply *reply, char *param, bool isjson, char group);
void poolpriority(api_reply *reply, char *param, bool isjson, char group);
void enablepool(api_reply *reply, char *param, bool isjson, char group);
void disablepool(api_reply *reply, char *param, bool isjson, char group);
void removepool(api_reply *reply, char *param, bool isjson, char group);
void dosave(api_reply *reply, char *param, bool isjson, char group);
void privileged(api_reply *reply, char *param, bool isjson, char group);
void failoveronly(api_reply *reply, char *param, bool isjson, char group);
void setconfig(api_reply *reply, char *param, bool isjson, char group);
void dozero(api_reply *reply, char *param, bool isjson, char group);
void dohotplug(api_reply *reply, char *param, bool isjson, char group);

// The two commands that end the server (api/quit_restart.cpp).
void doquit(api_reply *reply, char *param, bool isjson, char group);
void dorestart(api_reply *reply, char *param, bool isjson, char group);

// Helpers of the handlers, open to their tests.
// A proxy "user:password@host" as POOLS shows it, the password masked.
std::string masked_proxy(const char *proxy);
// Writes the configuration to name through a temporary file beside it;
// false when it could not be written or the name holds something other
// than a regular file (whatever is there is then untouched).
bool save_config_file(const std::string &name);
