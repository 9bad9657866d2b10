// The proxy a fetch goes through, read from the environment as curl and most HTTP libraries
// read it: `http_proxy` for http:// targets, `https_proxy` (or `HTTPS_PROXY`) for https://
// targets, and `no_proxy` (or `NO_PROXY`) for the hosts reached directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexlor {

struct Proxy {
  std::string host;  // without the brackets of an IPv6 literal; lower case
  bool ipv6Literal = false;
  uint16_t port = 1080;
  // "Basic ..." for the Proxy-Authorization field when the address carried credentials;
  // empty otherwise. It is sent, never shown.
  std::string authorization;

  // "host:port" (an IPv6 literal in brackets), safe for the terminal: the only way a proxy is
  // named in output, so the credentials never appear there.
  std::u16string shown() const;
};

// Reads the variables through `variable` (the process's environment when not given).
using EnvironmentReader = std::function<const char*(const char*)>;

// The proxy for a request of `protocol` ("http" or "https") to `host` (lower case, no brackets)
// on `port` (the target's, else the protocol's default), or none. The uppercase `HTTP_PROXY` is
// not read: a web server's CGI environment sets it from a request's "Proxy:" header. A proxy
// address is "[http://][user[:password]@]host[:port][/]" (user and password may be
// percent-encoded, and must be where they hold "/", "?", "#" or "@"; the port is 1080 when not
// given). An address that cannot be read, that names another kind of proxy (socks5://,
// https://) or that holds an "@" after its host (a password's unencoded "/", which a URL reads
// as the host's end) raises EIdProxyError before any lookup, without showing any part of the
// address.
std::optional<Proxy> proxyFor(std::string_view protocol, std::string_view host, uint16_t port,
                              const EnvironmentReader& variable = nullptr);

// Whether `host` on `port` is reached directly by the `no_proxy` list `list`: comma-separated
// entries, each "*" for every host, or a host name that matches itself and its subdomains (a
// leading dot is allowed), an IP address that matches itself however either is written
// ("127.1" is 127.0.0.1, "::0:1" is ::1; IPv6 with or without brackets) or a CIDR range
// ("127.0.0.0/8", "::1/128"), each optionally with ":port", which then matches that port only.
// An entry that cannot be read matches nothing.
bool bypassesProxy(std::string_view list, std::string_view host, uint16_t port);

// Base64 (RFC 4648, with padding) of `bytes`.
std::string base64(std::string_view bytes);

}  // namespace vexlor
