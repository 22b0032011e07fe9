// JSON-RPC transfers over the HTTP library: only HTTP and HTTPS are spoken,
// so a URL or a redirect that names a local file or another service on the
// pool's host is refused and nothing of it is read.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <jansson.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "engine/pools/pool.h"
#include "pool/http/http_lib.h"
#include "pool/http/url_host.h"
#include "pool/submit.h"

namespace
{

const char rpc_reply[] = "{\"result\":true,\"error\":null,\"id\":1}";
const char request[] = "{\"method\":\"getwork\",\"params\":[],\"id\":1}";

// A listening socket on 127.0.0.1 and its port.
struct listener {
	int fd = -1;
	int port = 0;
	listener()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in sa = {};
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(sa);
		if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 ||
		    listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len))
			return;
		port = ntohs(sa.sin_port);
	}
	~listener()
	{
		if (fd >= 0)
			close(fd);
	}
	// The next connection within timeout_ms, or -1.
	int accept_within(int timeout_ms) const
	{
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, timeout_ms) != 1)
			return -1;
		return accept(fd, nullptr, nullptr);
	}
};

class Transfer : public ::testing::Test
{
protected:
	void SetUp() override
	{
		http_global_init();
		pool = add_pool();
		curl = curl_easy_init();
		ASSERT_NE(curl, nullptr);
	}
	void TearDown() override
	{
		curl_easy_cleanup(curl);
		remove_pool(pool);
	}
	json_t *call(const std::string &url)
	{
		int rolltime = 0;
		return json_rpc_call(curl, url.c_str(), "u:p", request, false, false, &rolltime,
				     pool, false);
	}
	struct pool *pool = nullptr;
	CURL *curl = nullptr;
};

TEST_F(Transfer, AFileUrlIsNotRead)
{
	char name[] = "/tmp/qx-transfer-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, rpc_reply, strlen(rpc_reply)), (ssize_t)strlen(rpc_reply));
	close(fd);
	for (std::string url :
	     {std::string("file://") + name, "file://127.0.0.1" + std::string(name),
	      "FILE://localhost" + std::string(name)}) {
		json_t *val = call(url);
		EXPECT_EQ(val, nullptr) << url;
		json_decref(val);
	}
	unlink(name);
	EXPECT_EQ(pool->stats.times_received, 0u);
}

// An HTTP pool that answers with a redirect to another service on its host:
// the redirect is not followed, so that service hears nothing.
TEST_F(Transfer, ARedirectToAnotherSchemeIsNotFollowed)
{
	for (const char *scheme : {"ftp", "gopher", "dict", "file"}) {
		listener http, other;
		ASSERT_GT(http.port, 0);
		ASSERT_GT(other.port, 0);
		std::string target =
			std::string(scheme) + "://127.0.0.1:" + std::to_string(other.port) + "/x";
		std::thread server([&] {
			int conn = http.accept_within(30000);
			if (conn < 0)
				return;
			char buf[4096];
			// The request's first piece is enough: the answer does not
			// depend on it.
			(void)!read(conn, buf, sizeof(buf));
			std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + target +
					    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
			(void)!write(conn, reply.data(), reply.size());
			close(conn);
		});
		json_t *val = call("http://127.0.0.1:" + std::to_string(http.port) + "/");
		server.join();
		EXPECT_EQ(val, nullptr) << scheme;
		json_decref(val);
		// The call has returned: a followed redirect would have connected.
		int conn = other.accept_within(0);
		EXPECT_LT(conn, 0) << scheme;
		if (conn >= 0)
			close(conn);
	}
}

TEST(UrlSchemes, OnlyHttpIsFollowedAndOnlyStratumSwitchedTo)
{
	const struct {
		const char *url;
		bool http, other_than_stratum;
	} cases[] = {
		{"http://h:1/lp", true, true},
		{"HTTPS://h/lp", true, true},
		{"file://127.0.0.1/etc/passwd", false, true},
		{"ftp://127.0.0.1/", false, true},
		{"gopher://127.0.0.1:70/", false, true},
		{"dict://127.0.0.1:2628/", false, true},
		{"httpx://h/", false, true},
		{"http:/h", false, false},
		{"/lp", false, false},
		{"h:3333", false, false},
		{"stratum+tcp://h:3333", false, false},
		{"Stratum+TCP://h:3333", false, false},
		{"stratum+ssl://h:3333", false, true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(is_http_url(c.url), c.http) << c.url;
		EXPECT_EQ(names_other_than_stratum(c.url), c.other_than_stratum) << c.url;
	}
}

} // namespace
