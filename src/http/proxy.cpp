#include "http/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "http/http_failures.h"
#include "http/uri.h"

namespace vexlor {
namespace {

// The first of the variables that is set and not empty.
const char* firstSet(const EnvironmentReader& variable, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = variable(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// An IP address as the bytes that make it: 4 for IPv4, 16 for IPv6.
struct IpAddress {
  size_t length = 0;
  unsigned char bytes[16] = {};
};

// `text` read as an IP address: IPv4 in every form a target's host may take ("127.1",
// "0177.0.0.1"), IPv6 in every form inet_pton reads ("::1", "0:0:0:0:0:0:0:1"), so that two
// ways of writing one address compare equal.
std::optional<IpAddress> ipAddress(std::string_view text) {
  IpAddress address;
  if (text.find(':') == std::string_view::npos) {
    const std::optional<uint32_t> ipv4 = ipv4Address(text);
    if (!ipv4) return std::nullopt;
    address.length = 4;
    for (size_t i = 0; i < 4; ++i)
      address.bytes[i] = static_cast<unsigned char>(*ipv4 >> (24 - 8 * i));
    return address;
  }
  // inet_pton stops at a NUL, which would let "::1\0junk" pass for "::1".
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string literal(text);
  if (inet_pton(AF_INET6, literal.c_str(), address.bytes) != 1) return std::nullopt;
  address.length = 16;
  return address;
}

// Whether the first `bits` bits of two addresses of one family agree.
bool samePrefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  if (a.length != b.length) return false;
  for (size_t i = 0; bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((a.bytes[i] ^ b.bytes[i]) & mask) != 0) return false;
  }
  return true;
}

// A decimal number of at most `digits` digits and at most `limit`; none for anything else.
std::optional<unsigned> smallNumber(std::string_view text, size_t digits, unsigned limit) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

// One entry of a no_proxy list: a host name, an IP address or a CIDR range ("127.0.0.0/8",
// "::1/128"), each with or without a port ("host:8080", "[::1]:8080").
struct NoProxyEntry {
  std::string_view host;
  std::string_view prefix;  // after a "/", when given
  bool hasPrefix = false;
  std::string_view port;  // after the ":" that follows the host, when given
  bool hasPort = false;
};

// Splits an entry into its parts; none when it cannot be read, so that it matches nothing.
std::optional<NoProxyEntry> splitEntry(std::string_view entry) {
  NoProxyEntry parts;
  std::string_view rest;
  if (entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = entry.substr(1, close - 1);
    rest = entry.substr(close + 1);
  } else {
    const size_t end = entry.find('/');
    parts.host = entry.substr(0, end);
    if (end != std::string_view::npos) rest = entry.substr(end);
    // A single colon ends a host name or an IPv4 address; more are an IPv6 address's own.
    const size_t colon = parts.host.find(':');
    if (colon != std::string_view::npos &&
        parts.host.find(':', colon + 1) == std::string_view::npos) {
      if (!rest.empty()) return std::nullopt;
      rest = parts.host.substr(colon);
      parts.host = parts.host.substr(0, colon);
    }
  }
  if (rest.starts_with('/')) {
    parts.hasPrefix = true;
    parts.prefix = rest.substr(1);
  } else if (rest.starts_with(':')) {
    parts.hasPort = true;
    parts.port = rest.substr(1);
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return parts;
}

// Whether the no_proxy entry `entry` (trimmed, not empty) covers `name` (lower case, without a
// final dot), reached on `port`.
bool entryCovers(std::string_view entry, const std::string& name, uint16_t port) {
  const std::optional<NoProxyEntry> parts = splitEntry(entry);
  if (!parts) return false;
  if (parts->hasPort) {
    const std::optional<unsigned> wanted = smallNumber(parts->port, 5, 65535);
    if (!wanted || *wanted != port) return false;
  }
  std::string_view host = parts->host;
  if (!host.empty() && host.front() == '.') host.remove_prefix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  const std::optional<IpAddress> hostAddress = ipAddress(name);
  const std::optional<IpAddress> wanted = ipAddress(host);
  if (wanted) {
    if (!hostAddress) return false;
    unsigned bits = static_cast<unsigned>(wanted->length * 8);
    if (parts->hasPrefix) {
      const std::optional<unsigned> prefix = smallNumber(parts->prefix, 3, bits);
      if (!prefix) return false;
      bits = *prefix;
    }
    return samePrefix(*hostAddress, *wanted, bits);
  }
  if (parts->hasPrefix) return false;  // a range of names means nothing
  const std::string wantedName = lowerAscii(host);
  if (name == wantedName) return true;
  // A name's subdomains, never an address's: "1.1" is no parent of "10.1.1.1".
  return !hostAddress && name.size() > wantedName.size() &&
         name.compare(name.size() - wantedName.size(), wantedName.size(), wantedName) == 0 &&
         name[name.size() - wantedName.size() - 1] == '.';
}

// Reads a proxy address. `what` names the variable in a failure; the address itself is never
// shown, since it may hold a password.
Proxy readProxy(std::string_view address, const char* what) {
  const auto unreadable = [what](const char* why) { raiseUnreadableProxy(what, why); };
  address = trimBlanks(address);
  const size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) {
    if (!equalsIgnoringAsciiCase(address.substr(0, scheme), "http")) {
      unreadable("is not an http:// proxy");
    }
    address.remove_prefix(scheme + 3);
  }
  const size_t hostEnd = address.find_first_of("/?#");
  if (hostEnd != std::string_view::npos) {
    // A URL ends its host at the first "/", "?" or "#", so a password that holds one unencoded
    // would put the user name in the host's place: to the resolver, and into error lines.
    if (address.find('@', hostEnd) != std::string_view::npos) {
      unreadable(
          "has an @ after a /, ? or #: percent-encode the user name and password "
          "(/ as %2F, ? as %3F, # as %23, @ as %40)");
    }
    address = address.substr(0, hostEnd);
  }
  Proxy proxy;
  const size_t at = address.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = address.substr(0, at);
    const size_t colon = userInfo.find(':');
    std::string credentials = percentDecode(userInfo.substr(0, colon)) + ":";
    if (colon != std::string_view::npos) credentials += percentDecode(userInfo.substr(colon + 1));
    // "http://@host" and "http://:@host" name no one.
    if (credentials != ":") proxy.authorization = "Basic " + base64(credentials);
    address.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) unreadable("has an unclosed [");
    proxy.host = lowerAscii(address.substr(1, close - 1));
    proxy.ipv6Literal = true;
    const std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') unreadable("has text after its ]");
      port = rest.substr(1);
    }
  } else {
    const size_t colon = address.rfind(':');
    proxy.host = lowerAscii(address.substr(0, colon));
    if (colon != std::string_view::npos) port = address.substr(colon + 1);
  }
  if (proxy.host.empty()) unreadable("has no host");
  for (const char c : proxy.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) unreadable("has a blank or control");
  }
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string_view::npos) {
      unreadable("has a port that is not a number");
    }
    const std::optional<unsigned> value = smallNumber(port, 5, 65535);
    if (!value || *value == 0) unreadable("has a port out of range");
    proxy.port = static_cast<uint16_t>(*value);
  }
  return proxy;
}

}  // namespace

std::u16string Proxy::shown() const {
  return printableAscii((ipv6Literal ? "[" + host + "]" : host) + ":" + std::to_string(port));
}

std::optional<Proxy> proxyFor(std::string_view protocol, std::string_view host, uint16_t port,
                              const EnvironmentReader& variable) {
  const EnvironmentReader read = variable ? variable : [](const char* name) {
    return static_cast<const char*>(std::getenv(name));
  };
  const bool https = protocol == "https";
  const char* address =
      https ? firstSet(read, {"https_proxy", "HTTPS_PROXY"}) : firstSet(read, {"http_proxy"});
  if (address == nullptr) return std::nullopt;
  const char* noProxy = firstSet(read, {"no_proxy", "NO_PROXY"});
  if (noProxy != nullptr && bypassesProxy(noProxy, host, port)) return std::nullopt;
  return readProxy(address, https ? "https_proxy" : "http_proxy");
}

bool bypassesProxy(std::string_view list, std::string_view host, uint16_t port) {
  std::string name = lowerAscii(host);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = trimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryCovers(entry, name, port)) return true;
  }
  return false;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vexlor
