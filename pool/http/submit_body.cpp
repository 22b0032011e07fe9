// Building share submissions from a work record.
#include "pool/http/submit_body.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>

#include "engine/work/work.h"
#include "support/util.h"

static std::string hex_of(const unsigned char *bytes, size_t len)
{
	char *hex = bin2hex(bytes, len);
	std::string text = hex;
	free(hex);
	return text;
}

std::string varint_hex(unsigned int count)
{
	char text[16];

	if (count <= 252)
		snprintf(text, sizeof(text), "%02x", count);
	else if (count <= 0xffff)
		snprintf(text, sizeof(text), "fd%02x%02x", count & 0xff, count >> 8);
	else
		snprintf(text, sizeof(text), "fe%02x%02x%02x%02x", count & 0xff,
			 (count >> 8) & 0xff, (count >> 16) & 0xff, count >> 24);
	return text;
}

// The pool's work id as a JSON string: a quote or a backslash in it must
// not end the text early.
static std::string json_text(const char *text)
{
	json_t *value = json_string(text);
	char *dumped = value ? json_dumps(value, JSON_ENCODE_ANY) : nullptr;
	std::string quoted = dumped ? dumped : "\"\"";
	free(dumped);
	json_decref(value);
	return quoted;
}

// The header proper: the data holds each of its 32-bit words byte-swapped.
static std::string header_hex(const struct work *work)
{
	unsigned char header[WORK_HEADER_LEN];

	for (int i = 0; i < WORK_HEADER_LEN; i += 4)
		for (int j = 0; j < 4; j++)
			header[i + j] = work->data[i + 3 - j];
	return hex_of(header, sizeof(header));
}

static std::string block_body(const struct work *work)
{
	std::string body = "{\"id\": 0, \"method\": \"submitblock\", \"params\": [\"";

	body += header_hex(work);
	body += varint_hex((unsigned int)work->block_txns);
	body += work->coinbase ? work->coinbase : "";
	if (work->job_id) {
		body += "\", {\"workid\": ";
		body += json_text(work->job_id);
		body += "}]}";
	} else {
		body += "\", {}]}";
	}
	return body;
}

std::string submit_body(const struct work *work)
{
	std::string body;

	if (work->gbt) {
		body = block_body(work);
	} else {
		body = "{\"method\": \"getwork\", \"params\": [ \"";
		body += hex_of(work->data, WORK_DATA_LEN);
		body += "\" ], \"id\":1}";
	}
	return body + "\n";
}
