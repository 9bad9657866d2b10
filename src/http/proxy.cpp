#include "http/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "base/failure_messages.h"
#include "base/text.h"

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

bool isIpAddress(std::string_view host) {
  const std::string text(host);
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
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
  address = address.substr(0, address.find_first_of("/?#"));
  Proxy proxy;
  const size_t at = address.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = address.substr(0, at);
    const size_t colon = userInfo.find(':');
    std::string credentials = percentDecode(userInfo.substr(0, colon)) + ":";
    if (colon != std::string_view::npos) credentials += percentDecode(userInfo.substr(colon + 1));
    proxy.authorization = "Basic " + base64(credentials);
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
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9' || value > 65535) unreadable("has a port that is not a number");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) unreadable("has a port out of range");
    proxy.port = static_cast<uint16_t>(value);
  }
  return proxy;
}

}  // namespace

std::u16string Proxy::shown() const {
  return printableAscii((ipv6Literal ? "[" + host + "]" : host) + ":" + std::to_string(port));
}

std::optional<Proxy> proxyFor(std::string_view protocol, std::string_view host,
                              const EnvironmentReader& variable) {
  const EnvironmentReader read = variable ? variable : [](const char* name) {
    return static_cast<const char*>(std::getenv(name));
  };
  const bool https = protocol == "https";
  const char* address =
      https ? firstSet(read, {"https_proxy", "HTTPS_PROXY"}) : firstSet(read, {"http_proxy"});
  if (address == nullptr) return std::nullopt;
  const char* noProxy = firstSet(read, {"no_proxy", "NO_PROXY"});
  if (noProxy != nullptr && bypassesProxy(noProxy, host)) return std::nullopt;
  return readProxy(address, https ? "https_proxy" : "http_proxy");
}

bool bypassesProxy(std::string_view list, std::string_view host) {
  std::string name = lowerAscii(host);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = trimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    const std::string wanted = lowerAscii(entry);
    if (name == wanted) return true;
    // A name's subdomains, never an address's: "1.1" is no parent of "10.1.1.1".
    if (!isIpAddress(name) && name.size() > wanted.size() &&
        name.compare(name.size() - wanted.size(), wanted.size(), wanted) == 0 &&
        name[name.size() - wanted.size() - 1] == '.') {
      return true;
    }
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
