// Stratum transport over a socket pair: line framing (several lines in one
// segment, a line split across segments, leading newlines, a pause inside
// a line), lines with NUL bytes and overlong lines, a closing peer, sends
// on inactive sessions, and the splitting of stratum URLs.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/socket.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_transport.h"

namespace
{

// One pool whose stratum socket is one end of a socket pair; the test
// plays the pool on the other end.
class Transport : public ::testing::Test
{
protected:
	void SetUp() override
	{
		pool = add_pool();
		int fds[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds),
			  0);
		pool->sock = fds[0];
		peer = fds[1];
		pool->sockbuf = static_cast<char *>(calloc(STRATUM_LINE_BUF, 1));
		pool->sockbuf_size = STRATUM_LINE_BUF;
		pool->sockbuf_len = 0;
		pool->stratum_active = true;
	}
	void TearDown() override
	{
		plat_close(pool->sock);
		pool->sock = PLAT_NO_SOCKET;
		if (peer >= 0)
			close(peer);
		remove_pool(pool);
	}

	void pool_sends(const std::string &bytes)
	{
		size_t done = 0;
		while (done < bytes.size()) {
			ssize_t n =
				send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (n > 0)
				done += (size_t)n;
			else if (errno != EAGAIN || plat_wait_writable(peer, 5000) != 1)
				return; // the reader has closed its end
		}
	}

	// The next line, or "<none>".
	std::string line()
	{
		char *s = recv_line(pool);
		std::string out = s ? s : "<none>";
		free(s);
		return out;
	}

	struct pool *pool = nullptr;
	int peer = -1;
};

TEST_F(Transport, TwoLinesInOneSegmentComeOutOneByOneTheSecondFromTheBuffer)
{
	pool_sends("{\"a\":1}\n{\"b\":2}\n");
	EXPECT_EQ(line(), "{\"a\":1}");
	// The peer is gone: the second line can only come from the buffer.
	close(peer);
	peer = -1;
	EXPECT_TRUE(sock_full(pool));
	EXPECT_EQ(line(), "{\"b\":2}");
	EXPECT_EQ(pool->stats.times_received, 2u);
	EXPECT_EQ(pool->stats.bytes_received, 14u);
}

TEST_F(Transport, ALineSplitAcrossSegmentsComesOutWhole)
{
	std::thread sender([this] {
		pool_sends("{\"method\": \"mining.");
		usleep(200 * 1000);
		pool_sends("notify\"}\nrest");
	});
	EXPECT_EQ(line(), "{\"method\": \"mining.notify\"}");
	sender.join();
	EXPECT_EQ(std::string(pool->sockbuf, pool->sockbuf_len), "rest");
}

TEST_F(Transport, LeadingNewlinesAreSkippedAndWhatFollowsStays)
{
	pool_sends("\n\n\nfirst\nsecond");
	EXPECT_EQ(line(), "first");
	EXPECT_EQ(std::string(pool->sockbuf, pool->sockbuf_len), "second");
}

// A receive that would block counts as a failure when no more data comes
// within a second: a pool that stalls inside a line loses the connection.
TEST_F(Transport, APauseOfMoreThanASecondInsideALineClosesTheConnection)
{
	std::thread sender([this] {
		pool_sends("{\"id\": 1, ");
		usleep(1500 * 1000);
		pool_sends("\"result\": true}\n");
	});
	EXPECT_EQ(line(), "<none>");
	sender.join();
	EXPECT_EQ(pool->sock, PLAT_NO_SOCKET);
	EXPECT_FALSE(pool->stratum_active);
	EXPECT_EQ(pool->sockbuf_len, 0);
}

TEST_F(Transport, ALineWithANulByteIsLostAloneNotTheLinesAfterIt)
{
	pool_sends(std::string("bad\0line\ngood\n", 14));
	EXPECT_EQ(line(), "good");
}

TEST_F(Transport, ALineOverOneMebibyteFailsTheConnectionWithoutGrowingFurther)
{
	std::thread sender([this] {
		std::string junk(2 * 1024 * 1024, 'x');
		// The reader closes its end part-way; what is left cannot go.
		size_t done = 0;
		while (done < junk.size()) {
			ssize_t n =
				send(peer, junk.data() + done, junk.size() - done, MSG_NOSIGNAL);
			if (n > 0)
				done += (size_t)n;
			else if (errno != EAGAIN || plat_wait_writable(peer, 2000) != 1)
				break;
		}
	});
	EXPECT_EQ(line(), "<none>");
	sender.join();
	EXPECT_EQ(pool->sock, PLAT_NO_SOCKET);
	EXPECT_LE(pool->sockbuf_size, STRATUM_MAX_LINE + 2 * STRATUM_LINE_BUF);
}

TEST_F(Transport, APeerThatClosesGivesNoLineAndClosesTheSocket)
{
	pool_sends("half a line");
	close(peer);
	peer = -1;
	// The close empties the buffer: half a line is no line.
	EXPECT_EQ(line(), "<none>");
	EXPECT_EQ(pool->sock, PLAT_NO_SOCKET);
}

TEST_F(Transport, SendAddsTheNewlineAndASendOnAnInactiveSessionLeavesTheSocketOpen)
{
	char buf[32] = "{\"id\": 1}";
	ASSERT_TRUE(stratum_send(pool, buf, (int)strlen("{\"id\": 1}")));
	char got[32] = {};
	ASSERT_EQ(plat_wait_readable(peer, 5000), 1);
	EXPECT_EQ(recv(peer, got, sizeof(got) - 1, 0), 10);
	EXPECT_STREQ(got, "{\"id\": 1}\n");

	pool->stratum_active = false;
	char again[32] = "{\"id\": 2}";
	EXPECT_FALSE(stratum_send(pool, again, (int)strlen(again)));
	EXPECT_NE(pool->sock, PLAT_NO_SOCKET);
}

TEST_F(Transport, AFailedSendOnlyShutsTheSocketDownForTheReaderToClose)
{
	close(peer);
	peer = -1;
	char buf[32] = "{\"id\": 3}";
	EXPECT_FALSE(stratum_send(pool, buf, (int)strlen(buf)));
	EXPECT_FALSE(pool->stratum_active);
	EXPECT_NE(pool->sock, PLAT_NO_SOCKET);
	EXPECT_EQ(line(), "<none>");
	EXPECT_EQ(pool->sock, PLAT_NO_SOCKET);
}

struct url_case {
	const char *name;
	const char *url;
	bool ok;
	const char *host;
	const char *port;
};

class SplitUrl : public ::testing::TestWithParam<url_case>
{
};

TEST_P(SplitUrl, HostAndPort)
{
	const url_case &c = GetParam();
	struct pool *pool = add_pool();
	pool->stratum_host = strdup("before");
	pool->stratum_port = strdup("1");
	EXPECT_EQ(extract_sockaddr(pool, c.url), c.ok);
	EXPECT_STREQ(pool->stratum_host, c.ok ? c.host : "before");
	EXPECT_STREQ(pool->stratum_port, c.ok ? c.port : "1");
	remove_pool(pool);
}

const std::string host255(255, 'h');
const std::string long_host = "stratum+tcp://" + std::string(256, 'h') + ":3333";
const std::string longest_host = "stratum+tcp://" + host255 + ":3333";

INSTANTIATE_TEST_SUITE_P(
	Urls, SplitUrl,
	::testing::Values(url_case{"HostAndPort", "stratum+tcp://pool.example:3333", true,
				   "pool.example", "3333"},
			  url_case{"NoPort", "stratum+tcp://pool.example", true, "pool.example",
				   "80"},
			  url_case{"LongPortCut", "stratum+tcp://pool.example:123456", true,
				   "pool.example", "12345"},
			  url_case{"PathAfterPort", "stratum+tcp://pool.example:3333/worker", true,
				   "pool.example", "3333"},
			  url_case{"NoScheme", "pool.example:3333", true, "pool.example", "3333"},
			  url_case{"Ipv6", "stratum+tcp://[::1]:3333", true, "[::1]", "3333"},
			  url_case{"ColonNoPort", "stratum+tcp://pool.example:", false, "", ""},
			  url_case{"ColonThenPath", "stratum+tcp://pool.example:/x", false, "", ""},
			  url_case{"EmptyHost", "stratum+tcp://:3333", false, "", ""},
			  url_case{"HostOver255", long_host.c_str(), false, "", ""},
			  url_case{"Host255", longest_host.c_str(), true, host255.c_str(), "3333"}),
	[](const ::testing::TestParamInfo<url_case> &info) {
		return std::string(info.param.name);
	});

TEST(PlatformSocket, BracketedHostsAreLookedUpWithoutTheirBrackets)
{
	struct addrinfo *list = nullptr;
	ASSERT_EQ(plat_lookup_stream("[::1]", "3333", &list), 0);
	EXPECT_NE(list, nullptr);
	plat_freeaddrinfo(list);
	EXPECT_EQ(plat_wait_readable(PLAT_NO_SOCKET, 10), -1);
}

} // namespace
