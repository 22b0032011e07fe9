// A pool address that fails at once on any machine, for unit tests whose
// pool is tried for real: a name would wait on the machine's resolver
// (seconds, when it times out), where a closed port of 127.0.0.1 needs no
// lookup and refuses the connection at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

// A port of 127.0.0.1 that the kernel picked for a socket of this process,
// which holds it bound but never listens: nobody else can take the port,
// and a connection to it is refused.
inline int closed_local_port()
{
	static const int port = [] {
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof addr;
		if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
		    getsockname(fd, (struct sockaddr *)&addr, &len) != 0)
			abort();
		return (int)ntohs(addr.sin_port);
	}();
	return port;
}

// "http://127.0.0.1:PORT" on that port.
inline std::string closed_pool_url()
{
	return "http://127.0.0.1:" + std::to_string(closed_local_port());
}
