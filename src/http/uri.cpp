#include "http/uri.h"

#include <algorithm>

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

// Where the parts of the text after "://" are, as the URL parser reads a special address.
struct Authority {
  std::string_view host;  // after the user name's "@", up to the port's ":" (brackets kept)
  bool hasPort = false;   // a ":" after the host, with or without digits
  size_t end = 0;         // where the path, the query or the fragment begins
};

Authority authorityOf(std::string_view rest) {
  Authority parts;
  parts.end = std::min(rest.find_first_of("/?#\\"), rest.size());
  std::string_view authority = rest.substr(0, parts.end);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    parts.host = authority.substr(0, close == std::string_view::npos ? close : close + 1);
    parts.hasPort = close != std::string_view::npos && close + 1 < authority.size();
  } else {
    const size_t colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    parts.hasPort = colon != std::string_view::npos;
  }
  return parts;
}

// What the fetch refuses before the parser reads the address, in this order.
void checkTheAuthority(std::string_view protocol, const Authority& authority, bool tls) {
  if (protocol == "https" && !tls) raise(HttpFailure::kIOHandlerInvalid);
  if (!isHttpOrHttps(protocol) && !authority.hasPort) raise(HttpFailure::kUnknownProtocol);
  if (authority.host.empty() || authority.host == "[]") raise(HttpFailure::kHostRequired);
}

// The address as the fetch reads it: `rest` (what follows "://", escaped) read by the URL
// parser as https for "https" and as http for every other protocol, since the fetch speaks HTTP
// to all of them. Another protocol is only fetched with its port, so a port it writes stays in
// the record even when it is 80.
std::optional<UrlRecord> parseAsFetched(std::string_view protocol, std::string_view rest) {
  std::string text = protocol == "https" ? "https://" : "http://";
  text += rest;
  std::optional<UrlRecord> address = parseUrl(text, nullptr);
  if (address && !isHttpOrHttps(protocol) && !address->port && authorityOf(rest).hasPort) {
    address->port = 80;
  }
  return address;
}

// The Host field's host: as the target writes it where the parser reads the same name from it
// (an IPv6 address, or a name that differs at most in the case of its ASCII letters); otherwise
// (an IPv4 address in another form, escapes, a non-ASCII name) as the parser writes it.
std::string hostFieldOf(std::string_view written, const std::string& parsed) {
  if (written.front() == '[' || lowerAscii(written) == parsed) return std::string(written);
  return parsed;
}

// The request target as the target writes it, from `tail` (the escaped text from the path on):
// the path (at least "/", backslashes read as "/", "." and ".." segments kept) and "?query",
// without the fragment. What a request target cannot hold as it is ('"', '<', '>', '`', '{',
// '}' in the path; '"', '<', '>', '\'' in the query) goes as "%XX", as the URL parser writes it.
std::string requestTargetOf(std::string_view tail) {
  tail = tail.substr(0, tail.find('#'));
  const size_t question = tail.find('?');
  const std::string_view path = tail.substr(0, question);
  std::string out;
  out.reserve(tail.size() + 1);
  if (path.empty()) out += '/';
  for (const char c : path) {
    appendPercentEncoded(out, static_cast<unsigned char>(c == '\\' ? '/' : c),
                         PercentEncodeSet::path);
  }
  if (question != std::string_view::npos) {
    out += '?';
    appendPercentEncoded(out, tail.substr(question + 1), PercentEncodeSet::specialQuery);
  }
  return out;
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

std::string Uri::path() const { return target.substr(0, target.find('?')); }

std::string Uri::hostHeader() const {
  // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about a temporary built
  // with operator+ here.
  std::string out = hostField;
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
  const std::string rest = escapedForTheParser(target.substr(separator + 3));
  const Authority authority = authorityOf(rest);
  checkTheAuthority(uri.protocol, authority, tls);

  std::optional<UrlRecord> address = parseAsFetched(uri.protocol, rest);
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
  uri.hostField = hostFieldOf(authority.host, host);
  uri.target = requestTargetOf(std::string_view(rest).substr(authority.end));
  uri.address = std::move(*address);
  return uri;
}

std::string resolveLocation(const Uri& base, std::string_view location) {
  const std::string text = escapedForTheParser(location);
  const size_t colon = schemeEnd(text);
  if (colon != std::string::npos) {
    // Without "//", or another protocol without a port, it fails as a target as it is.
    if (!twoSlashesAt(text, colon + 1)) return text;
    const std::string protocol = lowerAscii(text.substr(0, colon));
    const std::string_view rest = std::string_view(text).substr(colon + 3);
    if (!isHttpOrHttps(protocol) && !authorityOf(rest).hasPort) return text;
    // An address the parser refuses is given back for the fetch to refuse as a target.
    std::optional<UrlRecord> next = parseAsFetched(protocol, rest);
    if (!next) return text;
    next->scheme = protocol;
    return next->serialize();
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
    // A network-path reference that writes a port keeps it, as a target does.
    next->scheme = base.protocol;
    if (!networkPath) {
      next->port = base.port;
    } else if (!next->port && authorityOf(std::string_view(text).substr(2)).hasPort) {
      next->port = 80;
    }
  }
  return next->serialize();
}

}  // namespace vexlor
