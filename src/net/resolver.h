// Host names to socket addresses: the system's resolver, behind an interface that a test can
// replace with a list of its own.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexlor {

// One IPv4 or IPv6 address with its port, as connect() takes it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  // Sets the port of an IPv4 or IPv6 address; other families have none.
  void setPort(uint16_t port);
  // The address written as a numeric literal ("127.0.0.1", "::1"); empty for other families.
  std::string text() const;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The TCP addresses of `host`, in the order to try them, their ports not set. `ipv6Literal`:
  // `host` is an IPv6 address (without brackets). Raises EIdSocketError 11001 "Host not found."
  // when there is none.
  virtual std::vector<SocketAddress> resolve(const std::string& host, bool ipv6Literal) const = 0;
};

// getaddrinfo for both families, in the order it gives them (glibc sorts them as RFC 6724
// says). Names under ".invalid" are not found, without a lookup.
class SystemResolver : public Resolver {
 public:
  std::vector<SocketAddress> resolve(const std::string& host, bool ipv6Literal) const override;
};

// The one system resolver, which connections use unless they are given another.
const Resolver& systemResolver();

}  // namespace vexlor
