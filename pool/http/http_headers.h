// Reply headers of one JSON-RPC call over HTTP: the few the miner acts on
// (roll time, long-poll path, reject reason, stratum URL), read by the
// transfer's header callback.
#pragma once

#include <stddef.h>

struct reply_headers {
	char *lp_path;       // "X-Long-Polling"
	int roll_time;       // "X-Roll-Ntime" in seconds; 0 without it
	char *reject_reason; // "X-Reject-Reason"
	char *stratum_url;   // "X-Stratum"
	bool had_roll_time;
	bool can_roll;
	bool had_expire;
};

// The header callback: takes one header line as received (with its line
// end, not terminated) and always answers its full length.
size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *user_data);

// Frees the texts the record still owns.
void release_reply_headers(struct reply_headers *hi);
