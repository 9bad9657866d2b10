// Bare TCP sockets on loopback addresses, for tests that need a socket in a given state rather
// than a server.
#pragma once

#include <cstdint>
#include <string>

namespace vexlor::testing {

// A TCP socket bound to `address` ("127.0.0.1", "127.0.0.2" or "::1"; no other) on `port`
// (0: one the system picks), neither listening nor connected; -1 when it cannot be bound.
int bindLoopbackSocket(const std::string& address, uint16_t port);
// The port a socket is bound to; 0 when it has none.
uint16_t boundPort(int fd);
// Connects a new blocking socket to `port` of `address`; -1 when it does not connect.
int connectLoopbackSocket(const std::string& address, uint16_t port);
// Reads a request's head from `fd` up to its empty line (each read waits at most `waitMs`) and
// gives what came: the head, and what a client sent past it in the same reads.
std::string readRequestHead(int fd, int waitMs = 5000);
// The request target of a request's head ("/a?b"); "" when it has none.
std::string requestTargetOf(const std::string& head);
// The request target of the head read from `fd` (readRequestHead); "" when the head does not
// come or has no target.
std::string readRequestTarget(int fd, int waitMs = 5000);

}  // namespace vexlor::testing
