#include "http/uri.h"

#include "base/failure_messages.h"
#include "base/text.h"
#include "http/http_failures.h"
#include "url/percent_encoding.h"
#include "url/url_parser.h"

namespace vexlor {
namespace {

// A host that no lookup could find fails as a lookup would, before anything is sent.
[[noreturn]] void hostNotFound() { raiseSocketError(kWsaHostNotFound); }

// Control bytes, blanks, DEL and bytes above 0x7F as "%XX": the URL parser would drop tabs,
// newlines and the controls and blanks at either end, where the fetch sends what it was given;
// in a host the escapes still make the parser refuse it. The text the parser reads is ASCII.
std::string escapedForTheParser(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendPercentEncoded(out, text, PercentEncodeSet::c0ControlOrSpace);
  return out;
}

bool isHttpOrHttps(std::string_view protocol) { return protocol == "http" || protocol == "https"; }

// Whether a domain keeps to the lengths of DNS (labels of at most 63 bytes, less than 255 in
// all). The IDNA conversion of a whole name enforces them; the URL parser's, label by label,
// does not, so a converted name longer than DNS carries is refused as a lookup would refuse it.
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

// The URL parser lets a domain hold '"', '`', '{' and '}', which the Host field cannot carry
// (RFC 9110 takes a host as RFC 3986 writes it).
bool fitsTheHostField(std::string_view domain) {
  return domain.find_first_of("\"`{}") == std::string_view::npos;
}

// What the fetch refuses before the parser reads the address, in this order. `rest` is what
// follows "://".
void checkTheAuthority(std::string_view protocol, std::string_view rest, bool tls) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  bool hasPort;
  bool emptyHost;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    emptyHost = close == 1;
    hasPort = close != std::string_view::npos && close + 1 < authority.size();
  } else {
    const size_t colon = authority.find(':');
    emptyHost = colon == 0 || authority.empty();
    hasPort = colon != std::string_view::npos;
  }
  if (protocol == "https" && !tls) raise(HttpFailure::kIOHandlerInvalid);
  if (!isHttpOrHttps(protocol) && !hasPort) raise(HttpFailure::kUnknownProtocol);
  if (emptyHost) raise(HttpFailure::kHostRequired);
}

// "scheme:" at the start of `text`: the position of the colon, else npos.
size_t schemeEnd(std::string_view text) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !isAlpha(text[0])) return std::string_view::npos;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
  }
  return std::string_view::npos;
}

// Two slashes at `at`, either of them a backslash as in a special address.
bool twoSlashesAt(std::string_view text, size_t at) {
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  return text.size() >= at + 2 && slash(text[at]) && slash(text[at + 1]);
}

}  // namespace

std::string Uri::path() const {
  if (address.path.empty()) return std::string(1, '/');
  std::string out;
  for (const std::string& segment : address.path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Uri::requestTarget() const {
  std::string target = path();
  if (address.query) {
    target += '?';
    target += *address.query;
  }
  // The parser has escaped all of these already; the request line holds none of them whatever
  // the parser does.
  std::string out;
  out.reserve(target.size());
  appendPercentEncoded(out, target, PercentEncodeSet::c0ControlOrSpace);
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
  const std::string_view rest = target.substr(separator + 3);
  checkTheAuthority(uri.protocol, rest, tls);

  std::string parsed = uri.protocol == "https" ? "https://" : "http://";
  parsed += escapedForTheParser(rest);
  std::optional<UrlRecord> address = parseUrl(parsed, nullptr);
  if (!address || !address->host) hostNotFound();
  address->username.clear();
  address->password.clear();
  const std::string& host = *address->host;
  uri.ipv6Literal = host.front() == '[';
  if (uri.ipv6Literal) {
    uri.host = host.substr(1, host.size() - 2);
  } else {
    if (!fitsDns(host) || !fitsTheHostField(host)) hostNotFound();
    uri.host = host;
  }
  uri.port = static_cast<uint16_t>(address->port.value_or(uri.defaultPort()));
  uri.address = std::move(*address);
  return uri;
}

std::string resolveLocation(const Uri& base, std::string_view location) {
  const std::string text = escapedForTheParser(location);
  const size_t colon = schemeEnd(text);
  if (colon != std::string::npos) {
    if (!twoSlashesAt(text, colon + 1) || !isHttpOrHttps(lowerAscii(text.substr(0, colon)))) {
      return text;
    }
    // An address the parser refuses is given back for the fetch to refuse as a target.
    const std::optional<UrlRecord> next = parseUrl(text, nullptr);
    return next ? next->serialize() : text;
  }
  const bool networkPath = twoSlashesAt(text, 0);
  std::optional<UrlRecord> next = parseUrl(text, &base.address);
  if (!next) {
    // Refused by the parser, it is given back for the fetch to refuse as a target.
    if (!networkPath) return text;
    std::string target = base.protocol;
    target += "://";
    target += std::string_view(text).substr(2);
    return target;
  }
  if (!isHttpOrHttps(base.protocol)) {
    // Another protocol is read as http and written with its own name. It is only fetched with
    // its port, so a reference without an authority of its own takes the base's port, written.
    next->scheme = base.protocol;
    if (!networkPath) next->port = base.port;
  }
  return next->serialize();
}

}  // namespace vexlor
