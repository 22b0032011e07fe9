// The HTTP JSON-RPC client: one request posted on a handle the caller lends,
// with the mining headers, the pool's proxy, the time-outs and the spacing
// of "--net-delay"; the reply's headers are read, the pool's traffic is
// counted, and the parsed reply is returned only when its envelope reports
// success. The handle is reset before the call returns.
#include <curl/curl.h>
#include <jansson.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/run/globals.h"
#include "pool/http/http_headers.h"
#include "pool/http/http_lib.h"
#include "pool/http/http_reply.h"
#include "pool/http/net_spacing.h"
#include "pool/http/url_host.h"
#include "engine/pools/pool.h"
#include "pool/submit.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/util.h"
#include "support/shared.h"

// The unsent rest of a request body. upload_data_cb moves buf forward and lowers len as it copies,
// so buf only borrows the text and must never be freed.
struct request_buffer {
	const char *buf;
	uint32_t len;
};

// The largest reply body taken: a full block template as hex is under
// 10 MB; anything beyond this is refused before it can eat the memory.
static const uint32_t MAX_REPLY_BYTES = 32u << 20;

struct reply_buffer {
	char *buf; // always terminated
	uint32_t len;
	uint32_t size;  // bytes allocated
	bool too_large; // the body went past MAX_REPLY_BYTES
};

// The library calls this for each piece of the body, and 0 means the end. A body of 100 bytes read
// through a 64-byte buffer goes out as 64, then 36.
static size_t upload_data_cb(void *ptr, size_t size, size_t nmemb, void *user_data)
{
	struct request_buffer *req = static_cast<struct request_buffer *>(user_data);
	size_t len = size * nmemb;

	if (len > req->len)
		len = req->len;
	if (len) {
		memcpy(ptr, req->buf, len);
		req->buf += len;
		req->len -= len;
	}
	return len;
}

// Answering 0 makes the library abort the transfer, which fails the call.
static size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *user_data)
{
	struct reply_buffer *reply = static_cast<struct reply_buffer *>(user_data);
	size_t len = size * nmemb;

	if (len > MAX_REPLY_BYTES - reply->len) {
		reply->too_large = true;
		return 0;
	}
	uint32_t need = reply->len + (uint32_t)len + 1;
	if (need > reply->size) {
		// Doubling keeps a large body from being copied once per chunk.
		uint32_t size = reply->size > need / 2 ? 2 * reply->size : need;
		char *grown = static_cast<char *>(realloc(reply->buf, size));
		if (!grown)
			return 0;
		reply->buf = grown;
		reply->size = size;
	}
	memcpy(reply->buf + reply->len, ptr, len);
	reply->len += len;
	reply->buf[reply->len] = '\0';
	return len;
}

// Counts what passes over the connection, headers and TLS data included, while count_traffic
// counts bodies only. Calls for informational text fall to the default branch and add nothing.
static int curl_debug_cb(CURL *handle, curl_infotype type, char *data, size_t size, void *userdata)
{
	struct pool *pool = static_cast<struct pool *>(userdata);
	(void)handle, (void)data;

	switch (type) {
	case CURLINFO_HEADER_IN:
	case CURLINFO_DATA_IN:
	case CURLINFO_SSL_DATA_IN:
		mutex_lock(&stats_lock);
		pool->stats.net_bytes_received += size;
		mutex_unlock(&stats_lock);
		break;
	case CURLINFO_HEADER_OUT:
	case CURLINFO_DATA_OUT:
	case CURLINFO_SSL_DATA_OUT:
		mutex_lock(&stats_lock);
		pool->stats.net_bytes_sent += size;
		mutex_unlock(&stats_lock);
		break;
	default:
		break;
	}
	return 0;
}

// The pool a thread's requests are made for, when it is not the pool asked.
static thread_local const struct pool *request_owner;

void end_requests_with(const struct pool *owner)
{
	request_owner = owner;
}

// A removed pool's transfer ends within about a second: the library asks
// this at least once a second while a transfer waits for the pool.
static int abort_if_removed(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
	if (request_owner && load_shared(request_owner->removed))
		return 1;
	return load_shared(static_cast<const struct pool *>(clientp)->removed) ? 1 : 0;
}

static void set_transfer_options(CURL *curl, const char *url, bool longpoll, struct pool *pool,
				 bool share)
{
	curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_if_removed);
	curl_easy_setopt(curl, CURLOPT_XFERINFODATA, pool);
	curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, longpoll ? 3600L : 60L);
	curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, curl_debug_cb);
	curl_easy_setopt(curl, CURLOPT_DEBUGDATA, pool);
	curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_URL, url);
	// Pools speak HTTP: a URL or a redirect that names a file or another
	// service is refused, not fetched.
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, http_protocols);
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, http_protocols);
	curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
	curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
	if (!opt_delaynet || share)
		curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
}

static void set_buffers(CURL *curl, struct reply_buffer *reply, struct request_buffer *req,
			char *errbuf, struct reply_headers *hi)
{
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, all_data_cb);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
	// A body announced as too large is refused before it comes.
	curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)MAX_REPLY_BYTES);
	curl_easy_setopt(curl, CURLOPT_READFUNCTION, upload_data_cb);
	curl_easy_setopt(curl, CURLOPT_READDATA, req);
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, resp_hdr_cb);
	curl_easy_setopt(curl, CURLOPT_HEADERDATA, hi);
}

static void set_route(CURL *curl, const char *userpass, bool longpoll, struct pool *pool)
{
	curl_easy_setopt(curl, CURLOPT_USE_SSL, (long)CURLUSESSL_TRY);
	// The pool's own proxy wins over the global one. The codes get_proxy stores are the library's
	// own: "socks5h:" gives 7, CURLPROXY_SOCKS5_HOSTNAME.
	if (pool->rpc_proxy) {
		curl_easy_setopt(curl, CURLOPT_PROXY, pool->rpc_proxy);
		curl_easy_setopt(curl, CURLOPT_PROXYTYPE, (long)pool->rpc_proxytype);
	} else if (opt_socks_proxy) {
		curl_easy_setopt(curl, CURLOPT_PROXY, opt_socks_proxy);
		curl_easy_setopt(curl, CURLOPT_PROXYTYPE, (long)CURLPROXY_SOCKS4);
	}
	if (userpass) {
		curl_easy_setopt(curl, CURLOPT_USERPWD, userpass);
		curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
	}
	// A long poll can be silent for many minutes. Probes after 45 idle seconds, then every 30,
	// keep the connection from looking dead and reveal a lost peer.
	if (longpoll) {
		curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
		curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 45L);
		curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 30L);
	}
	// No post fields are set, so the library fetches the body through upload_data_cb.
	curl_easy_setopt(curl, CURLOPT_POST, 1L);
}

static struct curl_slist *append_header(struct curl_slist *headers, const std::string &line)
{
	// The library copies the text, so callers may reuse their line buffer.
	struct curl_slist *grown = curl_slist_append(headers, line.c_str());
	if (!grown)
		quit(1, "Failed to append request header in json_rpc_call");
	return grown;
}

static struct curl_slist *request_headers(size_t body_len)
{
	char line[64];
	struct curl_slist *headers = append_header(nullptr, "Content-type: application/json");

	headers = append_header(headers,
				"X-Mining-Extensions: longpoll midstate rollntime submitold");
	uint64_t hashrate = __atomic_load_n(&global_hashrate, __ATOMIC_RELAXED);
	if (hashrate) {
		snprintf(line, sizeof(line), "X-Mining-Hashrate: %llu",
			 (unsigned long long)hashrate);
		headers = append_header(headers, line);
	}
	snprintf(line, sizeof(line), "Content-Length: %lu", (unsigned long)body_len);
	headers = append_header(headers, line);
	headers = append_header(headers, std::string("User-Agent: ") + packagename);
	// A header name with nothing after the colon removes the library's own "Expect: 100-continue",
	// which could hold the body back while waiting for the server's consent.
	return append_header(headers, "Expect:");
}

static void count_traffic(CURL *curl, struct pool *pool)
{
	curl_off_t uploaded = 0, downloaded = 0;
	bool have_up = curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK;
	bool have_down = curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &downloaded) == CURLE_OK;

	mutex_lock(&stats_lock);
	pool->stats.times_sent++;
	if (have_up)
		pool->stats.bytes_sent += (uint64_t)uploaded;
	pool->stats.times_received++;
	if (have_down)
		pool->stats.bytes_received += (uint64_t)downloaded;
	mutex_unlock(&stats_lock);
}

static json_t *perform_call(CURL *curl, const char *rpc_req, bool probing, int *rolltime,
			    struct pool *pool, bool share, struct reply_headers *hi)
{
	struct request_buffer req = {rpc_req, (uint32_t)strlen(rpc_req)};
	struct reply_buffer reply = {nullptr, 0, 0, false};
	char errbuf[CURL_ERROR_SIZE] = "";
	json_t *val = nullptr;

	struct curl_slist *headers = request_headers(req.len);
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	// The body's size, given as well as its header, keeps the library
	// from sending the body in chunks.
	curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)req.len);
	set_buffers(curl, &reply, &req, errbuf, hi);
	if (opt_delaynet)
		space_request(share);

	CURLcode rc = curl_easy_perform(curl);
	if (reply.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
		applog(LOG_LEVEL_WARNING, "Pool %d sent a reply larger than %u MiB, refused",
		       load_shared(pool->pool_no), MAX_REPLY_BYTES >> 20);
	} else if (rc != CURLE_OK) {
		applog(LOG_LEVEL_INFO, "HTTP request failed: %s",
		       errbuf[0] ? errbuf : curl_easy_strerror(rc));
	} else if (!reply.buf) {
		applog(LOG_LEVEL_DEBUG, "Empty data received in json_rpc_call.");
	} else {
		count_traffic(curl, pool);
		val = take_reply(pool, probing, hi, reply.buf, rolltime);
	}
	curl_slist_free_all(headers);
	free(reply.buf);
	return val;
}

json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass, const char *rpc_req,
		      bool probe, bool longpoll, int *rolltime, struct pool *pool, bool share)
{
	http_use use;
	if (!use.ok())
		return nullptr;

	// Once the pool is marked probed, later probe calls are handled as ordinary requests.
	bool probing = probe && !load_shared(pool->probed);
	struct reply_headers hi = {};

	set_transfer_options(curl, url, longpoll, pool, share);
	set_route(curl, userpass, longpoll, pool);
	if (load_shared(opt_protocol))
		applog(LOG_LEVEL_DEBUG, "JSON protocol request:\n%s", rpc_req);

	json_t *val = perform_call(curl, rpc_req, probing, rolltime, pool, share, &hi);
	release_reply_headers(&hi);
	// Reset keeps open connections but clears every option. It has to precede the request for a
	// fresh connection below, which is meant for the next call on this handle.
	curl_easy_reset(curl);
	if (val) {
		successful_connect = true;
		return val;
	}
	if (!successful_connect)
		applog(LOG_LEVEL_DEBUG, "Failed to connect in json_rpc_call");
	// A failed exchange may have left the connection in any state.
	curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
	return nullptr;
}
