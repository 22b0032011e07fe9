// Load on the RPC API: the real program mines the benchmark block on the
// emulated stick while 1, 4 and 16 clients send requests back to back for
// a bounded time, each on a connection of its own as the protocol wants.
// For "summary" and, side by side in the same run, "version" (the
// cheapest reply) it prints requests per second, the 99th percentile and
// the slowest reply, and the ratio of the two rates (what building the
// summary costs over the bare serving loop). Then a burst: 2,000
// connections opened at once, each sending "version" one second after it
// is up, and the share of them that got a whole reply (replies / requests,
// which is 1.00 when no waiting client is dropped).
#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

constexpr double RUN_SECONDS = 2.0;

static struct sockaddr_in loopback(int port)
{
	struct sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)port);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return sa;
}

static int free_port()
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in sa = loopback(0);
	bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa));
	socklen_t len = sizeof(sa);
	getsockname(s, reinterpret_cast<struct sockaddr *>(&sa), &len);
	close(s);
	return ntohs(sa.sin_port);
}

// One request on a new connection; false when it got no whole reply.
static bool request(int port, const char *command)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	if (s < 0)
		return false;
	struct timeval tv = {5, 0};
	setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	struct sockaddr_in sa = loopback(port);
	bool whole = false;
	if (connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) == 0 &&
	    send(s, command, strlen(command), MSG_NOSIGNAL) == (ssize_t)strlen(command)) {
		char buf[65536];
		ssize_t n;
		char last = 1;
		while ((n = recv(s, buf, sizeof(buf), 0)) > 0)
			last = buf[n - 1];
		whole = n == 0 && last == '\0';
	}
	close(s);
	return whole;
}

struct Result {
	double rate;
	double p99_ms;
	double max_ms;
	long failed;
};

static Result load(int port, const char *command, int clients)
{
	std::vector<std::vector<double>> times((size_t)clients);
	std::atomic<long> failed{0};
	Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
						       std::chrono::duration<double>(RUN_SECONDS));
	std::vector<std::thread> threads;
	Clock::time_point start = Clock::now();
	for (int c = 0; c < clients; c++) {
		threads.emplace_back([&, c] {
			while (Clock::now() < end) {
				Clock::time_point t0 = Clock::now();
				if (!request(port, command))
					failed++;
				std::chrono::duration<double, std::milli> took = Clock::now() - t0;
				times[(size_t)c].push_back(took.count());
			}
		});
	}
	for (std::thread &t : threads)
		t.join();
	double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	std::vector<double> all;
	for (auto &v : times)
		all.insert(all.end(), v.begin(), v.end());
	std::sort(all.begin(), all.end());
	Result r = {};
	if (all.empty())
		return r;
	r.rate = (double)all.size() / seconds;
	r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
	r.max_ms = all.back();
	r.failed = failed;
	return r;
}

constexpr int BURST_CLIENTS = 2000;
constexpr int BURST_DELAY_MS = 1000;
constexpr double BURST_SECONDS = 90.0;

struct burst_client {
	int sock = -1;
	bool up = false;
	bool sent = false;
	bool done = false;
	bool whole = false;
	char last = 1;
	Clock::time_point send_at;
};

// A connection became writable: up, or refused.
static void burst_connected(burst_client &c)
{
	int err = 0;
	socklen_t len = sizeof(err);
	getsockopt(c.sock, SOL_SOCKET, SO_ERROR, &err, &len);
	c.up = err == 0;
	c.done = err != 0;
	c.send_at = Clock::now() + std::chrono::milliseconds(BURST_DELAY_MS);
}

// Reads what the server sent; done once it closed.
static void burst_read(burst_client &c)
{
	char buf[65536];
	ssize_t n;
	while ((n = recv(c.sock, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
		c.last = buf[n - 1];
	if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
		c.done = true;
		c.whole = n == 0 && c.last == '\0';
	}
}

// Every client opened at once, each sending its request BURST_DELAY_MS
// after it is up; answers how many got a whole reply.
static int burst(int port, const char *command, int count)
{
	std::vector<burst_client> clients((size_t)count);
	struct sockaddr_in sa = loopback(port);
	for (burst_client &c : clients) {
		c.sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		if (c.sock < 0 ||
		    (connect(c.sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) != 0 &&
		     errno != EINPROGRESS))
			c.done = true;
	}
	Clock::time_point end =
		Clock::now() + std::chrono::duration_cast<Clock::duration>(
				       std::chrono::duration<double>(BURST_SECONDS));
	std::vector<struct pollfd> fds((size_t)count);
	for (size_t open = clients.size(); open > 0 && Clock::now() < end;) {
		Clock::time_point now = Clock::now();
		for (size_t i = 0; i < clients.size(); i++) {
			burst_client &c = clients[i];
			if (c.up && !c.sent && !c.done && now >= c.send_at) {
				c.sent = true;
				c.done = send(c.sock, command, strlen(command), MSG_NOSIGNAL) !=
					 (ssize_t)strlen(command);
			}
			bool waits = !c.done && (!c.up || c.sent);
			fds[i] = {waits ? c.sock : -1, (short)(c.up ? POLLIN : POLLOUT), 0};
		}
		poll(fds.data(), fds.size(), 10);
		open = 0;
		for (size_t i = 0; i < clients.size(); i++) {
			burst_client &c = clients[i];
			if (fds[i].revents && !c.up)
				burst_connected(c);
			else if (fds[i].revents)
				burst_read(c);
			open += !c.done;
		}
	}
	int replies = 0;
	for (burst_client &c : clients) {
		replies += c.whole;
		if (c.sock >= 0)
			close(c.sock);
	}
	return replies;
}

// Room for the burst's descriptors here and in the miner started after.
static void raise_fd_limit(rlim_t needed)
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < needed) {
		limit.rlim_cur = limit.rlim_max < needed ? limit.rlim_max : needed;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
}

static pid_t start_miner(int port)
{
	std::string run = std::string(QX_SOURCE_DIR) + "/emu/run";
	std::string quoxel = std::string(QX_BINARY_DIR) + "/quoxel";
	std::string port_text = std::to_string(port);
	pid_t pid = fork();
	if (pid == 0) {
		setenv("QX_BUILD", QX_BINARY_DIR, 1);
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		dup2(null, 2);
		execl(run.c_str(), run.c_str(), "-c", "{\"bridges\":[{\"chips\":1}]}", "--",
		      quoxel.c_str(), "--benchmark", "--log", "1", "--api-listen", "--api-port",
		      port_text.c_str(), "--api-allow", "W:127.0.0.1", (char *)nullptr);
		_exit(127);
	}
	return pid;
}

int main()
{
	int port = free_port();
	raise_fd_limit(BURST_CLIENTS + 512);
	pid_t miner = start_miner(port);
	bool up = false;
	for (int i = 0; i < 300 && !up; i++) {
		up = request(port, "version");
		if (!up)
			usleep(100000);
	}
	if (!up) {
		fprintf(stderr, "the API did not come up\n");
		kill(miner, SIGKILL);
		return 1;
	}

	printf("RPC API under load, %.0f s per row, one connection per request\n", RUN_SECONDS);
	printf("clients  command   req/s     p99 ms   slowest ms  failed  summary/version\n");
	for (int clients : {1, 4, 16}) {
		Result version = load(port, "version", clients);
		Result summary = load(port, "summary", clients);
		printf("%7d  version  %8.0f  %8.3f  %10.3f  %6ld\n", clients, version.rate,
		       version.p99_ms, version.max_ms, version.failed);
		printf("%7d  summary  %8.0f  %8.3f  %10.3f  %6ld  %15.3f\n", clients, summary.rate,
		       summary.p99_ms, summary.max_ms, summary.failed,
		       version.rate > 0 ? summary.rate / version.rate : 0.0);
	}

	int replies = burst(port, "version", BURST_CLIENTS);
	printf("burst: %d connections at once, \"version\" %d ms after each is up: "
	       "replies / requests %.2f\n",
	       BURST_CLIENTS, BURST_DELAY_MS, (double)replies / BURST_CLIENTS);

	request(port, "quit");
	int status = 0;
	for (int i = 0; i < 100 && waitpid(miner, &status, WNOHANG) == 0; i++)
		usleep(100000);
	kill(miner, SIGKILL);
	waitpid(miner, &status, 0);
	return 0;
}
