#include "url/url_resolution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The path bytes by what the quick reading does with them, read from a table: each byte of
// every reference of a page passes through it.
enum PathByte : unsigned char { kSegmentByte, kSlash, kQueryStart, kNotQuick };
constexpr std::array<PathByte, 256> kPathBytes = [] {
  std::array<PathByte, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    kinds[c] = c == '/'                                         ? kSlash
               : c == '?'                                       ? kQueryStart
               : isQuickPathByte(static_cast<unsigned char>(c)) ? kSegmentByte
                                                                : kNotQuick;
  }
  return kinds;
}();
constexpr std::array<bool, 256> kQuickQueryBytes = [] {
  std::array<bool, 256> quick{};
  for (unsigned c = 0; c < 256; ++c) quick[c] = isQuickQueryByte(static_cast<unsigned char>(c));
  return quick;
}();

}  // namespace

UrlBase::UrlBase(UrlRecord base) : record_(std::move(base)) {
  quick_ = record_.isSpecial() && record_.scheme != "file" && record_.host &&
           !record_.hasOpaquePath && !record_.path.empty();
  if (!quick_) return;
  UrlRecord bare = record_;
  bare.path.clear();
  bare.query.reset();
  bare.fragment.reset();
  originAndDirectory_ = bare.serialize();
  originLength_ = originAndDirectory_.size();
  for (size_t i = 0; i + 1 < record_.path.size(); ++i) {
    originAndDirectory_ += '/';
    originAndDirectory_ += record_.path[i];
  }
}

namespace {

#if defined(__SSE2__)
uint64_t wordAt(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// The bytes [from, to) of `text` (at most eight) in a word, the first in its lowest byte (the
// order of x86, where SSE2 is), zeros above; reads no byte outside `text`.
uint64_t partialWord(std::string_view text, size_t from, size_t to) {
  const size_t n = to - from;
  if (n == 8) return wordAt(text.data() + from);
  if (n == 0) return 0;
  if (to >= 8) return wordAt(text.data() + to - 8) >> (8 * (8 - n));
  uint64_t word = 0;
  for (size_t k = n; k-- > 0;) word = (word << 8) | static_cast<unsigned char>(text[from + k]);
  return word;
}
#endif

// How the quick reading takes the path (and query) of `input` from `at`.
enum class QuickPath {
  kParser,  // a byte asks for the parser
  kAsIs,    // "/" and the input from `at` are the path and query as the path state writes them
  kDots,    // a segment begins with a dot: it may be a dot segment
};

// Reads the path of `input` from `at` without writing it, and where it ends (at its "?" or the
// end of the input).
QuickPath readQuickPath(std::string_view input, size_t at, size_t& pathEnd) {
  // The bytes are checked first, and where the path ends, in one pass: a path in which no
  // segment begins with a dot, as most are, is then copied whole. One that does may hold a
  // dot segment and takes the reading segment by segment, which copies any other segment.
  size_t end = at;
  bool dots = at < input.size() && input[at] == '.';
#if defined(__SSE2__)
  // Sixteen bytes at a time: where the first byte that is neither a segment byte nor a slash
  // is, and whether a slash is followed by a dot (which may be too eager: a slash in the
  // query counts too, and the reading segment by segment is then exact all the same).
  while (end < input.size()) {
    const size_t n = std::min<size_t>(16, input.size() - end);
    __m128i v;
    if (n == 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + end));
    } else {
      // From words read in place (bytes copied to the stack and read back as one block would
      // wait for the stores).
      const size_t half = std::min<size_t>(8, n);
      const uint64_t high = n > 8 ? partialWord(input, end + 8, end + n) : 0;
      v = _mm_set_epi64x(static_cast<long long>(high),
                         static_cast<long long>(partialWord(input, end, end + half)));
    }
    const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    const __m128i excluded = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(is('"'), is('#')), _mm_or_si128(is('<'), is('>'))),
        _mm_or_si128(_mm_or_si128(_mm_or_si128(is('`'), is('{')), _mm_or_si128(is('}'), is('%'))),
                     _mm_or_si128(_mm_or_si128(is('\\'), is(':')), is('?'))));
    const unsigned inBlock = n == 16 ? 0xFFFFu : (1u << n) - 1;
    const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    const unsigned slashes = mask(is('/')) & inBlock;
    const unsigned stops = (mask(_mm_andnot_si128(excluded, printable)) ^ 0xFFFFu) & inBlock;
    dots = dots || ((slashes << 1) & mask(is('.'))) != 0 ||
           ((slashes & 0x8000u) != 0 && end + 16 < input.size() && input[end + 16] == '.');
    if (stops != 0) {
      end += static_cast<size_t>(__builtin_ctz(stops));
      if (kPathBytes[static_cast<unsigned char>(input[end])] != kQueryStart) {
        return QuickPath::kParser;
      }
      break;
    }
    end += n;
  }
#else
  for (; end < input.size(); ++end) {
    const PathByte kind = kPathBytes[static_cast<unsigned char>(input[end])];
    if (kind == kSegmentByte) continue;
    if (kind == kSlash) {
      dots = dots || (end + 1 < input.size() && input[end + 1] == '.');
      continue;
    }
    if (kind == kQueryStart) break;
    return QuickPath::kParser;
  }
#endif
  for (size_t i = end + 1; i < input.size(); ++i) {
    if (!kQuickQueryBytes[static_cast<unsigned char>(input[i])]) return QuickPath::kParser;
  }
  pathEnd = end;
  return dots ? QuickPath::kDots : QuickPath::kAsIs;
}

// Appends the path (and query) of `input` from `at` to `out`, whose path begins at
// `pathStart`, each segment as the path state takes it: ".." drops the last segment (and
// leaves an empty one when nothing follows it), "." is nothing (an empty segment at the end),
// any other is appended. False when a byte asks for the parser.
bool appendQuickPath(std::string& out, size_t pathStart, std::string_view input, size_t at) {
  size_t end = 0;
  const QuickPath path = readQuickPath(input, at, end);
  if (path == QuickPath::kParser) return false;
  if (path == QuickPath::kAsIs) {
    out += '/';
    out.append(input, at, std::string_view::npos);
    return true;
  }
  while (true) {
    const size_t start = at;
    while (at < end && input[at] != '/') ++at;
    const std::string_view segment = input.substr(start, at - start);
    const bool last = at == end;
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
  out += input.substr(end);
  return true;
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a special scheme other than file and its "://" at the start of `input`
// ("https://"), its name lower-cased into `scheme`; 0 for anything else.
size_t quickSchemeLength(std::string_view input, std::string& scheme) {
  size_t at = 0;
  while (at < input.size() && at < 6 && isAsciiAlpha(input[at])) ++at;
  // Most references are relative: only one with "://" after its letters has its scheme read.
  if (!input.substr(at).starts_with("://")) return 0;
  for (size_t i = 0; i < at; ++i) scheme += lowerAscii(input[i]);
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

UrlBase::Reading UrlBase::readCommonForm(std::string_view input, std::string& out) const {
  out.clear();
  if (!quick_ || input.empty()) return Reading::kParser;
  // An address of its own with a plain host ("https://cdn.example/a.png"), or one that takes
  // the base's scheme ("//cdn.example/a.png"). Most references are relative: only one that
  // begins with a letter or a slash can be either.
  const char first = input.front();
  size_t hostStart = 0;
  std::string scheme;
  if (isAsciiAlpha(first)) {
    hostStart = quickSchemeLength(input, scheme);
  } else if (input.starts_with("//")) {
    scheme = record_.scheme;
    hostStart = 2;
  }
  if (hostStart != 0) {
    out += scheme;
    out += "://";
    const size_t hostLength = appendQuickHost(out, input.substr(hostStart));
    if (hostLength == 0) return Reading::kParser;
    size_t at = hostStart + hostLength;
    if (at < input.size() && input[at] == '/') ++at;
    return appendQuickPath(out, out.size(), input, at) ? Reading::kAddress : Reading::kParser;
  }
  // "/\host" is an authority too; "?q" and "#f" keep the base's path, which this reading
  // does not.
  const bool fromRoot = first == '/';
  if (fromRoot && input.size() > 1 && input[1] == '\\') return Reading::kParser;
  if (first == '?' || first == '#') return Reading::kParser;
  const size_t kept = fromRoot ? originLength_ : originAndDirectory_.size();
  // Room for the whole href at once.
  out.reserve(kept + 1 + input.size());
  out.append(originAndDirectory_.data(), kept);
  return appendQuickPath(out, originLength_, input, fromRoot ? 1 : 0) ? Reading::kRelative
                                                                      : Reading::kParser;
}

bool UrlBase::readsAsIs(std::string_view input, size_t& directoryBytes, size_t& from) const {
  // The cases of readCommonForm that come to a relative reference.
  if (!quick_ || input.empty()) return false;
  const char first = input.front();
  if (first == '?' || first == '#') return false;
  if (first == '/') {
    if (input.size() > 1 && (input[1] == '/' || input[1] == '\\')) return false;
    directoryBytes = originLength_;
    from = 1;
  } else {
    // An address of its own ("https://cdn.example/x") needs no look for its scheme here: its
    // ":" is no byte of a quick path.
    directoryBytes = originAndDirectory_.size();
    from = 0;
  }
  size_t end = 0;
  return readQuickPath(input, from, end) == QuickPath::kAsIs;
}

std::optional<std::string> UrlBase::resolveCommonForm(std::string_view input) const {
  std::string out;
  if (readCommonForm(input, out) == Reading::kParser) return std::nullopt;
  return out;
}

bool UrlBase::resolveInto(std::string_view input, std::string& href) const {
  Reading reading;
  return resolveInto(input, href, reading);
}

bool UrlBase::resolveInto(std::string_view input, std::string& href, Reading& reading) const {
  reading = readCommonForm(input, href);
  if (reading != Reading::kParser) return true;
  std::optional<UrlRecord> url = parseUrl(input, &record_);
  if (!url) return false;
  href = url->serialize();
  return true;
}

std::optional<std::string> UrlBase::resolve(std::string_view input) const {
  std::string href;
  if (!resolveInto(input, href)) return std::nullopt;
  return href;
}

}  // namespace vexlor
