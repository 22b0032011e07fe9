// Building the stratum client's lines; see stratum_lines.h.
#include "pool/stratum/stratum_lines.h"

#include "support/json_text.h"

// Builds each outgoing request or reply as one JSON text, with no line end added and nothing sent.
// Caller-supplied strings pass through one quoting helper, which adds the surrounding quotes after
// escaping, while ids are written as plain numbers.
static std::string quoted(const char *s)
{
	return "\"" + json_escaped(s) + "\"";
}

std::string subscribe_line(int id, const char *sessionid, bool fresh)
{
	std::string params;
	// A fresh subscription ignores the session id even if one is given. Otherwise the client
	// version comes first and the id, when present, second.
	if (!fresh) {
		params = quoted(STRATUM_CLIENT_VERSION);
		if (sessionid)
			params += ", " + quoted(sessionid);
	}
	return "{\"id\": " + std::to_string(id) +
	       ", \"method\": \"mining.subscribe\", \"params\": [" + params + "]}";
}

std::string authorize_line(int id, const char *user, const char *pass)
{
	return "{\"id\": " + std::to_string(id) +
	       ", \"method\": \"mining.authorize\", \"params\": [" + quoted(user) + ", " +
	       quoted(pass) + "]}";
}

std::string authorize_line_masked(int id, const char *user)
{
	return authorize_line(id, user, "********");
}

std::string submit_line(const char *user, const char *job_id, const char *nonce2, const char *ntime,
			const char *nonce, int id)
{
	return "{\"params\": [" + quoted(user) + ", " + quoted(job_id) + ", " + quoted(nonce2) +
	       ", " + quoted(ntime) + ", " + quoted(nonce) + "], \"id\": " + std::to_string(id) +
	       ", \"method\": \"mining.submit\"}";
}

std::string version_line(int id)
{
	// The version is joined in as a literal at compile time without escaping, so it must contain
	// no quote or backslash.
	return "{\"id\": " + std::to_string(id) +
	       ", \"result\": \"" STRATUM_CLIENT_VERSION "\", \"error\": null}";
}
