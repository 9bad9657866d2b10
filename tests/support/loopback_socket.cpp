#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexlor::testing {
namespace {

// The socket address of a loopback literal; false for anything else, so that no test reaches
// beyond the machine.
bool loopbackAddress(const std::string& address, uint16_t port, sockaddr_storage& storage,
                     socklen_t& length) {
  // Callers pass uninitialised storage, so it is cleared here; the fields not set below must be
  // zero.
  storage = {};
  if (address.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    length = sizeof(*a);
    // inet_pton accepts numeric addresses only, so a host name such as "localhost" gives false and
    // no lookup takes place.
    return inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  length = sizeof(*a);
  return inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1 &&
         (ntohl(a->sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

int bindLoopbackSocket(const std::string& address, uint16_t port) {
  sockaddr_storage storage;
  socklen_t length = 0;
  // Checked before a socket exists, so this return has nothing to close.
  if (!loopbackAddress(address, port, storage, length)) return -1;
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t boundPort(int fd) {
  // Large enough for either family; the family that getsockname reports then selects which port
  // field to read.
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  if (storage.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return 0;
}

int connectLoopbackSocket(const std::string& address, uint16_t port) {
  sockaddr_storage storage;
  socklen_t length = 0;
  if (!loopbackAddress(address, port, storage, length)) return -1;
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket is blocking, so this waits until the connection is made or refused.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string readRequestHead(int fd, int waitMs) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
  }
  return head;
}

std::string requestTargetOf(const std::string& head) {
  const size_t space = head.find(' ');
  if (space == std::string::npos) return "";
  return head.substr(space + 1, head.find(' ', space + 1) - space - 1);
}

std::string readRequestTarget(int fd, int waitMs) {
  return requestTargetOf(readRequestHead(fd, waitMs));
}

}  // namespace vexlor::testing
