// Fuzz target: the byte stream of a stratum connection. The bytes go into
// one end of a socket pair as a pool would send them (NUL bytes, blank
// lines, a last line without its newline, the connection closed after
// them); the line reader takes lines from the other end, each goes to the
// method handler, and every job it stores is built into work (extranonce2,
// coinbase, merkle root, header). Without its first byte's top bit the
// stream is the rest of the input; with it, a run of (first byte & 0x7f)
// * 16 KiB bytes without a newline comes first, so lines reach the 1 MiB
// cap from an input of any size. One pool record with a usable session
// lives across inputs, as a pool's record does across connections.
#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_method.h"
#include "fuzz/fuzz_pool.h"
#include "engine/pools/pool.h"
#include "pool/stratum/stratum_answers.h"
#include "pool/stratum/stratum_session.h"
#include "pool/stratum/stratum_transport.h"
#include "platform/socket.h"
#include "pool/submit.h"
#include "support/logging.h"
#include "support/shared.h"
#include "support/util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

static struct pool *pool;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pool = fuzz_pool("stratum+tcp://pool.example:3333", true);
	if (!take_subscription(pool, "{\"id\": 0, \"result\": [[[\"mining.notify\", \"s1\"]], "
				     "\"08000002\", 4], \"error\": null}"))
		abort();
	opt_protocol = true; // the lines received are dumped, as with "--protocol-dump"
	opt_debug = true;
	opt_log_output = true;
	return 0;
}

static std::string stream_of(const uint8_t *data, size_t size)
{
	if (size == 0)
		return "";
	std::string stream;
	if (data[0] & 0x80)
		stream.assign((size_t)(data[0] & 0x7f) * 16384, 'x');
	stream += input_text(data + 1, size - 1);
	return stream;
}

// The pool's side: everything, then the connection closed. A reader that
// dropped the connection first ends it early.
static void send_all(int fd, const std::string &stream)
{
	size_t sent = 0;
	while (sent < stream.size()) {
		ssize_t n = send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
		if (n <= 0)
			break;
		sent += (size_t)n;
	}
	close(fd);
}

// The job as stored, in the order the header holds its texts, in the
// lower case of the header's hex (a pool may write its hex in either).
static std::string job_texts(void)
{
	const struct stratum_job *job = &pool->job;
	std::string texts = std::string(job->bbversion) + job->prev_hash + job->ntime + job->nbit;
	for (char &c : texts)
		c = (char)tolower((unsigned char)c);
	return texts;
}

// A stored job always builds: the header holds its texts around a merkle
// root, and each work has an extranonce2 of the session's size.
static void build_work(void)
{
	struct work *work = make_work();
	if (!gen_stratum_work(pool, work))
		abort();
	char *hex = bin2hex(work->data, WORK_HEADER_LEN);
	std::string header(hex);
	free(hex);
	std::string fields = header.substr(0, 72) + header.substr(136, 16);
	if (fields != job_texts() || header.compare(152, 8, "00000000") != 0 ||
	    strlen(work->nonce2) != 2 * (size_t)pool->n2size ||
	    strcmp(work->ntime, pool->job.ntime))
		abort();
	free_work(work);
}

static void take_line(char *line)
{
	size_t len = strlen(line);
	// A line over the cap fails the connection unless its newline came in
	// the same read that passed it.
	if (!len || memchr(line, '\n', len) || len > STRATUM_MAX_LINE + STRATUM_RECV_CHUNK)
		abort();
	std::string text(line, len);
	if (split_reconnect(pool, text))
		return;
	store_shared(pool->stratum_notify, false);
	if (parse_method(pool, line) && load_shared(pool->stratum_notify))
		build_work();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int fds[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
		abort();
	// The miner's sockets do not block.
	fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
	pool->sock = fds[0];
	std::thread sender(send_all, fds[1], stream_of(data, size));

	// Every line takes at least one byte of the stream, and a closed
	// connection gives none at once.
	while (pool->sock != PLAT_NO_SOCKET) {
		char *line = recv_line(pool);
		if (!line)
			break;
		take_line(line);
		free(line);
		if (pool->sockbuf_len < 0 || pool->sockbuf_len >= pool->sockbuf_size)
			abort();
	}
	suspend_stratum(pool);
	sender.join();
	return 0;
}
