#include "url/url_resolution.h"

#include "base/text.h"
#include "url/url_parser.h"

namespace vexlor {

namespace {

// Invalid UTF-8 read as the WHATWG decoder reads it: each maximal invalid sequence is U+FFFD.
std::string validUtf8(std::string_view bytes) { return utf16ToUtf8(utf8ToUtf16(bytes)); }

}  // namespace

std::optional<std::string> resolveUrl(std::string_view input, std::string_view base) {
  std::optional<UrlRecord> baseRecord;
  if (!base.empty()) {
    baseRecord = parseUrl(validUtf8(base), nullptr);
    if (!baseRecord) {
      // Only a reference that is an address by itself can still resolve.
      std::optional<UrlRecord> absolute = parseUrl(validUtf8(input), nullptr);
      if (!absolute) return std::nullopt;
      return absolute->serialize();
    }
  }
  // Through UrlBase, so that every check of resolveUrl reads the quick path too.
  if (baseRecord) return UrlBase(std::move(*baseRecord)).resolve(validUtf8(input));
  std::optional<UrlRecord> url = parseUrl(validUtf8(input), nullptr);
  if (!url) return std::nullopt;
  return url->serialize();
}

namespace {

// The bytes a reference's path may hold for the quick reading: printable ASCII that the path
// percent-encode set leaves as it is, without "%" (a "%2e" may be a dot segment), "\" (a
// slash in special schemes) and ":" (which may end a scheme); "?" ends the path.
constexpr bool isQuickPathByte(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '#' && c != '<' && c != '>' && c != '`' &&
         c != '{' && c != '}' && c != '%' && c != '\\' && c != ':';
}

// The bytes a special scheme's query keeps as they are, without "#" (which starts the
// fragment).
constexpr bool isQuickQueryByte(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '#' && c != '<' && c != '>' && c != '\'';
}

}  // namespace

UrlBase::UrlBase(UrlRecord base) : record_(std::move(base)) {
  quick_ = record_.isSpecial() && record_.scheme != "file" && record_.host &&
           !record_.hasOpaquePath && !record_.path.empty();
  if (!quick_) return;
  UrlRecord bare = record_;
  bare.path.clear();
  bare.query.reset();
  bare.fragment.reset();
  origin_ = bare.serialize();
  for (size_t i = 0; i + 1 < record_.path.size(); ++i) {
    directory_ += '/';
    directory_ += record_.path[i];
  }
}

namespace {

// Appends the path (and query) of `input` from `at` to `out`, whose path begins at
// `pathStart`, each segment as the path state takes it: ".." drops the last segment (and
// leaves an empty one when nothing follows it), "." is nothing (an empty segment at the end),
// any other is appended. False when a byte asks for the parser.
bool appendQuickPath(std::string& out, size_t pathStart, std::string_view input, size_t at) {
  while (true) {
    const size_t start = at;
    while (at < input.size() && input[at] != '/' && input[at] != '?') {
      if (!isQuickPathByte(static_cast<unsigned char>(input[at]))) return false;
      ++at;
    }
    const std::string_view segment = input.substr(start, at - start);
    const bool last = at == input.size() || input[at] == '?';
    if (segment == "..") {
      if (out.size() > pathStart) out.resize(out.rfind('/'));
      if (last) out += '/';
    } else if (segment == ".") {
      if (last) out += '/';
    } else {
      out += '/';
      out += segment;
    }
    if (last) break;
    ++at;
  }
  if (at < input.size()) {
    for (size_t i = at + 1; i < input.size(); ++i) {
      if (!isQuickQueryByte(static_cast<unsigned char>(input[i]))) return false;
    }
    out += input.substr(at);
  }
  return true;
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a special scheme other than file and its "://" at the start of `input`
// ("https://"), its name lower-cased into `scheme`; 0 for anything else.
size_t quickSchemeLength(std::string_view input, std::string& scheme) {
  size_t at = 0;
  while (at < input.size() && at < 6 && isAsciiAlpha(input[at])) {
    scheme += lowerAscii(input[at]);
    ++at;
  }
  if (!input.substr(at).starts_with("://")) return 0;
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    return at + 3;
  }
  return 0;
}

// Appends the host that begins `input` lower-cased, when it is a plain ASCII domain the host
// parser would give back as it is but for case: letters, digits, "-", "_" and dots, no
// "xn--" label (which IDNA checks), and a last label that starts with no digit (a number
// makes an IPv4 address). Gives where the host ends, or 0 when the parser must read it.
size_t appendQuickHost(std::string& out, std::string_view input) {
  size_t at = 0;
  size_t labelStart = 0;
  while (at < input.size() && input[at] != '/' && input[at] != '?') {
    const char c = input[at];
    if (c == '.') {
      labelStart = at + 1;
    } else if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') {
      return 0;
    } else if (at == labelStart + 3 &&
               equalsIgnoringAsciiCase(input.substr(labelStart, 4), "xn--")) {
      return 0;
    }
    out += lowerAscii(c);
    ++at;
  }
  // The last label, or the one before a final dot.
  std::string_view host = input.substr(0, at);
  if (host.ends_with('.')) host.remove_suffix(1);
  const size_t lastDot = host.rfind('.');
  const std::string_view last = host.substr(lastDot == std::string_view::npos ? 0 : lastDot + 1);
  if (last.empty() || (last.front() >= '0' && last.front() <= '9')) return 0;
  return at;
}

}  // namespace

std::optional<std::string> UrlBase::resolveCommonForm(std::string_view input) const {
  if (!quick_ || input.empty()) return std::nullopt;
  std::string out;
  out.reserve(origin_.size() + directory_.size() + input.size() + 1);
  // An address of its own with a plain host ("https://cdn.example/a.png"), or one that takes
  // the base's scheme ("//cdn.example/a.png").
  std::string scheme;
  size_t hostStart = quickSchemeLength(input, scheme);
  if (hostStart == 0 && input.starts_with("//")) {
    scheme = record_.scheme;
    hostStart = 2;
  }
  if (hostStart != 0) {
    out += scheme;
    out += "://";
    const size_t hostLength = appendQuickHost(out, input.substr(hostStart));
    if (hostLength == 0) return std::nullopt;
    size_t at = hostStart + hostLength;
    if (at < input.size() && input[at] == '/') ++at;
    if (!appendQuickPath(out, out.size(), input, at)) return std::nullopt;
    return out;
  }
  // "/\host" is an authority too; "?q" and "#f" keep the base's path, which this reading
  // does not.
  const bool fromRoot = input.front() == '/';
  if (fromRoot && input.size() > 1 && input[1] == '\\') return std::nullopt;
  if (input.front() == '?' || input.front() == '#') return std::nullopt;
  out += origin_;
  const size_t pathStart = out.size();
  if (!fromRoot) out += directory_;
  if (!appendQuickPath(out, pathStart, input, fromRoot ? 1 : 0)) return std::nullopt;
  return out;
}

std::optional<std::string> UrlBase::resolve(std::string_view input) const {
  if (std::optional<std::string> href = resolveCommonForm(input)) return href;
  std::optional<UrlRecord> url = parseUrl(input, &record_);
  if (!url) return std::nullopt;
  return url->serialize();
}

}  // namespace vexlor
