#include "net/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "base/text.h"
#include "net/socket.h"

namespace vexlor {
namespace {

bool isUnderInvalid(std::string_view name) {
  std::string host = lowerAscii(name);
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host == "invalid" ||
         (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
}

}  // namespace

void SocketAddress::setPort(uint16_t port) {
  if (family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
  } else if (family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  }
}

std::string SocketAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (family() == AF_INET6) {
    address = &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
  } else if (family() == AF_INET) {
    address = &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr;
  }
  if (address == nullptr || inet_ntop(family(), address, buffer, sizeof(buffer)) == nullptr) {
    return {};
  }
  return buffer;
}

std::vector<SocketAddress> SystemResolver::resolve(const std::string& host,
                                                   bool ipv6Literal) const {
  // RFC 6761 lets a resolver answer names under ".invalid" at once, and so no query leaves
  // the machine for them.
  if (!ipv6Literal && isUnderInvalid(host)) raiseSocketError(kWsaHostNotFound);
  addrinfo hints{};
  // No AI_ADDRCONFIG: it would drop the IPv6 addresses of a machine whose only IPv6 address is
  // ::1, and so a name that stands for ::1. An address of a family that the machine cannot
  // reach fails its attempt at once, and the next one starts.
  hints.ai_family = ipv6Literal ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (ipv6Literal) hints.ai_flags = AI_NUMERICHOST;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) raiseSocketError(kWsaHostNotFound);
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> found(answer, &freeaddrinfo);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found.get(); entry != nullptr; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
        entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  if (addresses.empty()) raiseSocketError(kWsaHostNotFound);
  return addresses;
}

const Resolver& systemResolver() {
  static const SystemResolver resolver;
  return resolver;
}

}  // namespace vexlor
