#include "http/uri.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/failure_messages.h"
#include "base/text.h"
#include "http/http_failures.h"
#include "url/percent_encoding.h"

namespace vexlor {
namespace {

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// A host that no lookup could find fails as a lookup would, before anything is sent.
[[noreturn]] void hostNotFound() { raiseSocketError(kWsaHostNotFound); }

// A host name whose last label is a number is an IPv4 address in one of the forms that
// resolvers accept (octal, hexadecimal, fewer than four parts). It is written in the one
// dotted-decimal form, so that the cookie jar, the connection reuse and the Host header see
// one host however it was written; one that is no address fails as a lookup would.
std::string dottedIpv4(std::string host) {
  if (!endsInANumber(host)) return host;
  const std::optional<uint32_t> address = ipv4Address(host);
  if (!address) hostNotFound();
  return serializeIpv4(*address);
}

// Whether a converted name keeps to the lengths of DNS (labels of at most 63 bytes, less than
// 255 in all), which the IDNA conversion of a whole name enforces and the URL parser's, label
// by label, does not.
bool fitsDns(std::string_view name) {
  if (name.size() >= 255) return false;
  size_t labelStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (i - labelStart > 63) return false;
      labelStart = i + 1;
    }
  }
  return true;
}

// A name with non-ASCII characters goes to the lookup in its IDNA form (UTS #46
// non-transitional, as the URL parser converts it); an ASCII one as it was written.
std::string checkedHostName(std::string_view given) {
  const bool ascii = std::all_of(given.begin(), given.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string host(given);
  if (!ascii) {
    std::optional<std::string> converted = domainToAscii(given);
    if (!converted || !fitsDns(*converted)) hostNotFound();
    host = std::move(*converted);
  }
  for (char c : host) {
    if (!isHostNameChar(c)) hostNotFound();
  }
  return dottedIpv4(std::move(host));
}

uint16_t checkedPort(std::string_view text, uint16_t defaultPort) {
  if (text.empty()) return defaultPort;
  if (text.size() > 5) hostNotFound();
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') hostNotFound();
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) hostNotFound();
  return static_cast<uint16_t>(value);
}

// Backslashes before the first "?" or "#" are read as "/".
std::string withForwardSlashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
  return out;
}

struct Reference {
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

// Splits "path?query#fragment".
Reference splitPathQueryFragment(std::string_view text) {
  Reference ref;
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    ref.hasFragment = true;
    ref.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  const size_t question = text.find('?');
  if (question != std::string_view::npos) {
    ref.hasQuery = true;
    ref.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  ref.path = std::string(text);
  return ref;
}

// RFC 3986 section 5.2.4 over whole segments, so a long path costs linear time.
std::string removeDotSegments(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';
  if (absolute) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  bool trailingSlash = false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailingSlash = last;
    } else {
      segments.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (trailingSlash && !segments.empty()) out += '/';
  return out;
}

// An absolute or network-path reference with the dot segments of its path removed, as for a
// relative one, so that "/a/../b" is the same path to the server and to the cookie jar
// whichever way the reference was written. `authorityStart` is where its "//" ends.
std::string withoutDotSegments(std::string_view text, size_t authorityStart) {
  const size_t pathStart = text.find_first_of("/?#", authorityStart);
  if (pathStart == std::string_view::npos || text[pathStart] != '/') return std::string(text);
  const size_t pathEnd = text.find_first_of("?#", pathStart);
  const std::string_view path = text.substr(pathStart, pathEnd - pathStart);
  std::string out(text.substr(0, pathStart));
  out += removeDotSegments(path);
  if (pathEnd != std::string_view::npos) out += text.substr(pathEnd);
  return out;
}

bool hasScheme(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
    return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!schemeChar) return false;
  }
  return false;
}

}  // namespace

std::string Uri::requestTarget() const {
  std::string out;
  out.reserve(path.size() + query.size() + 2);
  if (path.empty()) out += '/';
  appendPercentEncoded(out, path, PercentEncodeSet::c0ControlOrSpace);
  if (hasQuery) {
    out += '?';
    appendPercentEncoded(out, query, PercentEncodeSet::c0ControlOrSpace);
  }
  return out;
}

std::string Uri::hostHeader() const {
  // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about a temporary built
  // with operator+ here.
  std::string out;
  if (ipv6Literal) out += '[';
  out += host;
  if (ipv6Literal) out += ']';
  if (port != defaultPort()) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

Uri parseUri(std::string_view target, bool tls) {
  const size_t separator = target.find("://");
  if (separator == std::string_view::npos) raise(HttpFailure::kUnknownProtocol);
  Uri uri;
  uri.protocol = lowerAscii(target.substr(0, separator));
  const std::string rest = withForwardSlashes(target.substr(separator + 3));

  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = std::string_view(rest).substr(0, authorityEnd);
  const Reference ref =
      splitPathQueryFragment(authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd));
  uri.path = ref.path;
  uri.hasQuery = ref.hasQuery;
  uri.query = ref.query;
  uri.hasFragment = ref.hasFragment;
  uri.fragment = ref.fragment;

  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }

  std::string_view hostText;
  std::string_view portText;
  bool hasPort = false;
  bool malformedAuthority = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      malformedAuthority = true;
      hostText = authority.substr(1);
    } else {
      hostText = authority.substr(1, close - 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') malformedAuthority = true;
        hasPort = true;
        portText = after.substr(1);
      }
    }
    uri.ipv6Literal = true;
  } else {
    const size_t colon = authority.find(':');
    hostText = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }

  if (uri.protocol == "https" && !tls) raise(HttpFailure::kIOHandlerInvalid);
  if (uri.protocol != "http" && uri.protocol != "https" && !hasPort)
    raise(HttpFailure::kUnknownProtocol);
  if (hostText.empty()) raise(HttpFailure::kHostRequired);
  if (malformedAuthority) hostNotFound();
  uri.port = checkedPort(portText, uri.defaultPort());
  if (uri.ipv6Literal) {
    // Checked as the URL parser reads it, and kept as written for the Host header.
    if (!parseIpv6(hostText)) hostNotFound();
    uri.host = std::string(hostText);
  } else {
    uri.host = checkedHostName(hostText);
  }
  return uri;
}

std::string resolveLocation(const Uri& base, std::string_view location) {
  const std::string text = withForwardSlashes(location);
  if (hasScheme(text)) {
    const size_t colon = text.find(':');
    if (text.compare(colon + 1, 2, "//") != 0) return text;
    return withoutDotSegments(text, colon + 3);
  }
  if (text.rfind("//", 0) == 0) return base.protocol + ":" + withoutDotSegments(text, 2);

  const Reference ref = splitPathQueryFragment(text);
  std::string path;
  bool hasQuery = ref.hasQuery;
  std::string query = ref.query;
  if (ref.path.empty()) {
    path = base.path;
    if (!ref.hasQuery) {
      hasQuery = base.hasQuery;
      query = base.query;
    }
  } else if (ref.path.front() == '/') {
    path = removeDotSegments(ref.path);
  } else {
    const size_t lastSlash = base.path.rfind('/');
    const std::string directory =
        lastSlash == std::string::npos ? "/" : base.path.substr(0, lastSlash + 1);
    path = removeDotSegments(directory + ref.path);
  }
  // Another protocol than http and https is only fetched with its port, so the port is always
  // written.
  std::string authority = base.hostHeader();
  if (base.protocol != "http" && base.protocol != "https" && base.port == 80) authority += ":80";
  std::string out = base.protocol + "://" + authority + path;
  if (hasQuery) out += "?" + query;
  if (ref.hasFragment) out += "#" + ref.fragment;
  return out;
}

}  // namespace vexlor
