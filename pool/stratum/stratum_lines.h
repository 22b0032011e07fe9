// The lines the stratum client sends, built as texts. Values from the
// user or the pool (user name, password, session id, job fields) are
// JSON-escaped, so an ordinary value gives exactly the protocol's bytes
// and an odd one cannot change the line's structure.
#pragma once

#include <string>

#define STRATUM_CLIENT_VERSION "quoxel/3.3.1"

// The subscription: with a session id to resume (may be null), or, for
// the fresh retry, with empty params.
std::string subscribe_line(int id, const char *sessionid, bool fresh);
std::string authorize_line(int id, const char *user, const char *pass);
std::string submit_line(const char *user, const char *job_id, const char *nonce2, const char *ntime,
			const char *nonce, int id);
std::string version_line(int id);

// The same line with its password replaced for the protocol dump.
std::string authorize_line_masked(int id, const char *user);
