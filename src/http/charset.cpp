#include "http/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/iconv_converter.h"
#include "base/text.h"
#include "base/utf8_validation.h"

namespace vexlor {
namespace {

bool startsWithBytes(std::string_view body, std::initializer_list<unsigned char> bytes) {
  if (body.size() < bytes.size()) return false;
  size_t i = 0;
  for (unsigned char b : bytes) {
    if (static_cast<unsigned char>(body[i++]) != b) return false;
  }
  return true;
}

// The value of the encoding declaration in an XML declaration written in ASCII-compatible
// bytes; empty when there is none.
std::string declaredEncoding(std::string_view declaration) {
  const size_t end = declaration.find("?>");
  if (end == std::string_view::npos) return {};
  declaration = declaration.substr(0, end);
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  std::string_view rest = declaration.substr(key + 8);
  rest = trimBlanks(rest);
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || isBlank(rest.front())))
    rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return {};
  rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || isBlank(rest.front())))
    rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  const char quote = rest.front();
  rest.remove_prefix(1);
  const size_t close = rest.find(quote);
  if (close == std::string_view::npos) return {};
  return std::string(rest.substr(0, close));
}

struct MediaType {
  std::string type;
  std::string subtype;
  std::optional<std::string> charset;
};

MediaType parseContentType(std::string_view value) {
  MediaType media;
  const size_t semicolon = value.find(';');
  const std::string essence = lowerAscii(trimBlanks(value.substr(0, semicolon)));
  const size_t slash = essence.find('/');
  media.type = std::string(trimBlanks(essence.substr(0, slash)));
  if (slash != std::string::npos)
    media.subtype = std::string(trimBlanks(essence.substr(slash + 1)));
  if (semicolon == std::string_view::npos) return media;
  std::string_view params = value.substr(semicolon + 1);
  while (!params.empty()) {
    const size_t eq = params.find('=');
    if (eq == std::string_view::npos) break;
    const std::string name = lowerAscii(trimBlanks(params.substr(0, eq)));
    params.remove_prefix(eq + 1);
    while (!params.empty() && isBlank(params.front())) params.remove_prefix(1);
    std::string parameterValue;
    if (!params.empty() && params.front() == '"') {
      params.remove_prefix(1);
      while (!params.empty() && params.front() != '"') {
        if (params.front() == '\\' && params.size() > 1) params.remove_prefix(1);
        parameterValue += params.front();
        params.remove_prefix(1);
      }
      if (!params.empty()) params.remove_prefix(1);
      const size_t next = params.find(';');
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    } else {
      const size_t next = params.find(';');
      parameterValue = std::string(trimBlanks(params.substr(0, next)));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    }
    if (name == "charset" && !media.charset) media.charset = parameterValue;
  }
  return media;
}

bool isXmlMediaType(const MediaType& media) {
  if (media.type == "application" &&
      (media.subtype == "xml" || media.subtype == "xml-external-parsed-entity" ||
       media.subtype == "xml-dtd")) {
    return true;
  }
  return media.type != "text" && media.subtype.ends_with("+xml");
}

// A body's text, or none when it would pass the length asked for.
using Decoded = std::optional<PageText>;

// The number of bytes above 0x7F: the count is of the bytes' top bits.
size_t highBytes(const unsigned char* bytes, size_t n) {
  size_t high = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // The top bits moved to the bottom of each byte and summed into the top byte (without a
    // call: popcount is a library call on the baseline x86-64).
    high += static_cast<size_t>((((word & 0x8080808080808080ull) >> 7) * 0x0101010101010101ull) >>
                                56);
  }
  for (; i < n; ++i) high += bytes[i] >> 7;
  return high;
}

// The positions of the bytes above 0x7F among the `n` at `bytes` (fewer than 2^32) into
// `highAt`, and whether one of the bytes is a CR: one pass over the bytes one read brought.
void findHighBytesAndCr(const unsigned char* bytes, size_t n, std::vector<uint32_t>& highAt,
                        bool& sawCr) {
  highAt.clear();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  __m128i crs = _mm_setzero_si128();
  for (; i + 32 <= n; i += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
    crs = _mm_or_si128(crs, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(w, cr)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v)) |
                    (static_cast<unsigned>(_mm_movemask_epi8(w)) << 16);
    while (mask != 0) {
      highAt.push_back(static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(mask))));
      mask &= mask - 1;
    }
  }
  if (_mm_movemask_epi8(crs) != 0) sawCr = true;
#endif
  for (; i < n; ++i) {
    if (bytes[i] >= 0x80) highAt.push_back(static_cast<uint32_t>(i));
    if (bytes[i] == '\r') sawCr = true;
  }
}

// The run of `run` bytes at `from` moved up to `to` (to > from). Runs between bytes above 0x7F
// are short, where a call to memmove costs more than the copy: copied in blocks from the end,
// each loaded before it is stored, a block never overwrites bytes still to be loaded.
[[gnu::always_inline]] inline void moveUp(unsigned char* to, const unsigned char* from,
                                          size_t run) {
#if defined(__SSE2__)
  if (run >= 16) {
    // The first 16 bytes, loaded before any store, are stored last over the block loop's
    // part of them, with the same bytes.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    while (run > 16) {
      run -= 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + run));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + run), v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    return;
  }
  if (run >= 8) {
    // Two words that overlap, both loaded before either is stored.
    uint64_t first, last;
    std::memcpy(&first, from, 8);
    std::memcpy(&last, from + run - 8, 8);
    std::memcpy(to + run - 8, &last, 8);
    std::memcpy(to, &first, 8);
    return;
  }
  while (run != 0) {
    --run;
    to[run] = from[run];
  }
#else
  std::memmove(to, from, run);
#endif
}

// widenLatin1 (below) with the positions of the bytes above 0x7F known, in order.
void widenLatin1At(unsigned char* bytes, size_t n, const std::vector<uint32_t>& highAt) {
  size_t in = n;                  // bytes before `in` are still to be placed
  size_t out = n + highAt.size();  // the text from `out` on is written
  for (size_t k = highAt.size(); k-- != 0;) {
    const size_t at = highAt[k];
    const size_t run = in - at - 1;
    out -= run;
    moveUp(bytes + out, bytes + at + 1, run);
    const unsigned char b = bytes[at];
    bytes[--out] = static_cast<unsigned char>(0x80 | (b & 0x3F));
    bytes[--out] = static_cast<unsigned char>(0xC0 | (b >> 6));
    in = at;
  }
}

// The position of the last byte above 0x7F before `end`; there must be one.
size_t lastHighByte(const unsigned char* bytes, size_t end) {
#if defined(__SSE2__)
  while (end >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end - 16));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) return end - 16 + static_cast<size_t>(31 - __builtin_clz(mask));
    end -= 16;
  }
#endif
  while (bytes[--end] < 0x80) {
  }
  return end;
}

// ISO-8859-1 into UTF-8 in place: the `n` bytes at `bytes`, `high` of them above 0x7F, become
// the n + high bytes of their UTF-8 form there (the room after them must be there). Each byte
// above 0x7F becomes two; the text is written from the end backwards, each run of ASCII moved
// whole, and only as far back as the first such byte: the bytes before it stay where they are.
void widenLatin1(unsigned char* bytes, size_t n, size_t high) {
  size_t in = n;          // bytes before `in` are still to be placed
  size_t out = n + high;  // the text from `out` on is written
  while (out != in) {
    const size_t at = lastHighByte(bytes, in);
    const size_t run = in - at - 1;
    out -= run;
    std::memmove(bytes + out, bytes + at + 1, run);
    const unsigned char b = bytes[at];
    bytes[--out] = static_cast<unsigned char>(0x80 | (b & 0x3F));
    bytes[--out] = static_cast<unsigned char>(0xC0 | (b >> 6));
    in = at;
  }
}

// ISO-8859-1 into UTF-8 in the body's own buffer, which grows by the bytes above 0x7F.
Decoded decodeLatin1InPlace(ByteBuffer&& body, size_t maxLength) {
  const size_t n = body.size();
  const size_t high = highBytes(reinterpret_cast<const unsigned char*>(body.begin()), n);
  if (n + high > maxLength) return std::nullopt;
  PageText page;
  page.utf16Length = n;
  if (high != 0) {
    body.reserveTail(high);
    body.commit(high);
    widenLatin1(reinterpret_cast<unsigned char*>(body.begin()), n, high);
  }
  page.text = std::move(body);
  return page;
}

// US-ASCII in the body's own buffer: each byte above 0x7F becomes "?", so nothing moves.
Decoded decodeAsciiInPlace(ByteBuffer&& body, size_t maxLength) {
  if (body.size() > maxLength) return std::nullopt;
  for (char& b : body) b = static_cast<unsigned char>(b) > 0x7F ? '?' : b;
  PageText page;
  page.utf16Length = body.size();
  page.text = std::move(body);
  return page;
}

// One character per byte, each below U+0800 (the ASCII and Latin-1 fast paths, a one-byte
// charset's table): a character below U+0080 takes a byte, any other two, or three from
// U+0800. With `asciiKept` (the map keeps every byte below 0x80), runs of ASCII are taken
// eight bytes at a time; a `highLength` other than 0 is the length every byte above 0x7F
// takes.
template <bool asciiKept, size_t highLength, typename Map>
Decoded decodeBytewise(std::string_view body, size_t maxLength, Map map) {
  if (body.size() > maxLength) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  size_t length = 0;
  if constexpr (highLength != 0) {
    // Every byte above 0x7F takes the same length.
    length = n + highBytes(bytes, n) * (highLength - 1);
  } else {
    for (size_t i = 0; i < n;) {
      if (asciiKept && i + 8 <= n && asciiWord(bytes + i)) {
        i += 8;
        length += 8;
        continue;
      }
      const char16_t c = map(bytes[i++]);
      length += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
  }
  if (length > maxLength) return std::nullopt;
  PageText page;
  page.utf16Length = n;
  ByteBuffer& out = page.text;
  // Room to spare for the block and two-byte writes below; nothing is cleared first.
  char* o = out.reserveTail(length + 16);
  for (size_t i = 0; i < n;) {
#if defined(__SSE2__)
    if (asciiKept && i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (_mm_movemask_epi8(v) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        o += 16;
        i += 16;
        continue;
      }
    }
#endif
    if (asciiKept && i + 8 <= n && asciiWord(bytes + i)) {
      std::memcpy(o, bytes + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    const char16_t c = map(bytes[i++]);
    if constexpr (highLength == 2) {
      // Below U+0100: two bytes written without a branch, the pointer moved by one or two.
      o[0] = static_cast<char>(c < 0x80 ? c : 0xC0 | (c >> 6));
      o[1] = static_cast<char>(0x80 | (c & 0x3F));
      o += 1 + (c >> 7);
    } else if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.commit(length);
  return page;
}

enum class Fast { kNone, kAscii, kLatin1, kUtf8 };

Fast fastPathFor(const std::string& name) {
  static constexpr std::string_view kAscii[] = {
      "us-ascii",       "ascii",    "us",    "iso646-us", "ansi_x3.4-1968",
      "ansi_x3.4-1986", "iso-ir-6", "cp367", "ibm367",    "csascii"};
  static constexpr std::string_view kLatin1[] = {
      "iso-8859-1", "iso8859-1",  "iso_8859-1", "iso_8859-1:1987", "latin1",
      "l1",         "iso-ir-100", "cp819",      "ibm819",          "csisolatin1"};
  for (std::string_view alias : kAscii) {
    if (name == alias) return Fast::kAscii;
  }
  for (std::string_view alias : kLatin1) {
    if (name == alias) return Fast::kLatin1;
  }
  if (name == "utf-8" || name == "utf8") return Fast::kUtf8;
  return Fast::kNone;
}

// Only plain charset names reach iconv: no "//" suffixes that change its behaviour, no NUL,
// nothing absurdly long.
bool isPlainCharsetName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
  });
}

// The table of a charset in which every byte stands for one character whatever surrounds it;
// none for any other charset. Each byte is converted alone, then every pair of bytes in one
// run is checked against the table, which finds the charsets where a byte changes a state or
// combines with its neighbour (shift codes, the Hebrew and Vietnamese code pages).
std::optional<std::array<char16_t, 256>> singleByteTable(IconvConverter& converter) {
  std::array<char16_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::u16string one;
    converter.convert<char16_t>(std::string(1, static_cast<char>(b)), {}, u"\uFFFD", one);
    if (one.size() != 1 || (one[0] >= 0xD800 && one[0] <= 0xDFFF)) return std::nullopt;
    table[b] = one[0];
  }
  std::string pairs;
  pairs.reserve(2 * 256 * 256);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      pairs += static_cast<char>(a);
      pairs += static_cast<char>(b);
    }
  }
  std::u16string converted;
  converter.convert<char16_t>(pairs, {}, u"\uFFFD", converted);
  if (converted.size() != pairs.size()) return std::nullopt;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (converted[i] != table[static_cast<unsigned char>(pairs[i])]) return std::nullopt;
  }
  return table;
}

// A body this large in a one-byte charset is decoded by the charset's table, many times faster
// than iconv's own loop and with the same result; the table costs a conversion of 128 KB.
constexpr size_t kTableWorthwhile = 1024 * 1024;

// The text of `body` in a charset that iconv knows; none when iconv does not know it.
std::optional<Decoded> decodeWithIconv(std::string_view body, const std::string& name,
                                       size_t maxLength) {
  // Through UTF-16: its encoder refuses what no Unicode text holds (the values past U+10FFFF
  // that UCS-4 can carry, which iconv's UTF-8 encoder would write as long forms), so each
  // such unit becomes one U+FFFD.
  IconvConverter converter(nativeUtf16(), name.c_str());
  if (!converter.isOpen()) return std::nullopt;
  if (body.size() >= kTableWorthwhile) {
    if (const std::optional<std::array<char16_t, 256>> table = singleByteTable(converter)) {
      return decodeBytewise<false, 0>(body, maxLength,
                                      [&table](unsigned char b) { return (*table)[b]; });
    }
  }
  // Some charsets make several characters of one byte (TSCII up to four), so the limit is
  // watched as the text grows, not judged by the body's size; a text within it in UTF-8
  // bytes is within it in UTF-16 units.
  std::u16string units;
  if (!converter.convert<char16_t>(body, {converter.sourceUnitWidth()}, u"\uFFFD", units,
                                   maxLength)) {
    return Decoded();
  }
  // An unpaired surrogate (which some sets can carry) becomes U+FFFD, one unit for one.
  PageText page{bytesOf(utf16ToUtf8(units)), units.size()};
  if (page.text.size() > maxLength) return Decoded();
  return Decoded(std::move(page));
}

}  // namespace

std::string sniffXmlEncoding(std::string_view body) {
  if (startsWithBytes(body, {0xEF, 0xBB, 0xBF})) return "UTF-8";
  if (startsWithBytes(body, {0x00, 0x00, 0xFE, 0xFF})) return "UTF-32BE";
  if (startsWithBytes(body, {0xFF, 0xFE, 0x00, 0x00})) return "UTF-32LE";
  if (startsWithBytes(body, {0xFE, 0xFF})) return "UTF-16BE";
  if (startsWithBytes(body, {0xFF, 0xFE})) return "UTF-16LE";
  // Without a mark, the first bytes of "<?xml" tell the family of the encoding.
  if (startsWithBytes(body, {0x00, 0x00, 0x00, 0x3C})) return "UTF-32BE";
  if (startsWithBytes(body, {0x3C, 0x00, 0x00, 0x00})) return "UTF-32LE";
  if (startsWithBytes(body, {0x00, 0x3C, 0x00, 0x3F})) return "UTF-16BE";
  if (startsWithBytes(body, {0x3C, 0x00, 0x3F, 0x00})) return "UTF-16LE";
  if (body.starts_with("<?xml")) return declaredEncoding(body.substr(0, 1024));
  return {};
}

std::optional<std::string> contentTypeCharset(std::string_view contentType) {
  return parseContentType(contentType).charset;
}

std::optional<std::string> chooseCharsetByHead(std::optional<std::string_view> contentType) {
  if (contentType && isXmlMediaType(parseContentType(*contentType))) return std::nullopt;
  return chooseCharset(contentType, {});
}

std::string chooseCharset(std::optional<std::string_view> contentType, std::string_view body) {
  if (!contentType) return {};
  const MediaType media = parseContentType(*contentType);
  if (isXmlMediaType(media)) return sniffXmlEncoding(body);
  if (media.charset) return *media.charset;
  if (media.type == "text") {
    if (media.subtype == "xml" || media.subtype == "xml-external-parsed-entity" ||
        media.subtype.ends_with("+xml")) {
      return "us-ascii";
    }
    return "ISO-8859-1";
  }
  return {};
}

namespace {

// The text of `body`; a valid UTF-8 body held in `owned` becomes the text itself.
Decoded decode(std::string_view body, ByteBuffer* owned, std::string_view charset,
               size_t maxLength) {
  const std::string name = lowerAscii(trimBlanks(charset));
  switch (fastPathFor(name)) {
    case Fast::kAscii:
      if (owned) return decodeAsciiInPlace(std::move(*owned), maxLength);
      return decodeBytewise<true, 1>(
          body, maxLength, [](unsigned char b) -> char16_t { return b > 0x7F ? u'?' : b; });
    case Fast::kLatin1:
      if (owned) return decodeLatin1InPlace(std::move(*owned), maxLength);
      return decodeBytewise<true, 2>(body, maxLength,
                                     [](unsigned char b) -> char16_t { return b; });
    case Fast::kUtf8: {
      // A valid body is taken as it is; a repaired one is at most three times the body.
      const Utf8Check check = checkUtf8(body);
      PageText page;
      page.utf16Length = check.utf16Length;
      if (check.valid) {
        if (body.size() > maxLength) return std::nullopt;
        page.text = owned ? std::move(*owned) : bytesOf(body);
      } else {
        page.text = repairInvalidUtf8(body);
        if (page.text.size() > maxLength) return std::nullopt;
      }
      return page;
    }
    case Fast::kNone:
      break;
  }
  if (isPlainCharsetName(name)) {
    if (std::optional<Decoded> decoded = decodeWithIconv(body, name, maxLength)) {
      return std::move(*decoded);
    }
  }
  if (owned) return decodeLatin1InPlace(std::move(*owned), maxLength);
  return decodeBytewise<true, 2>(body, maxLength, [](unsigned char b) -> char16_t { return b; });
}

// The standard's table of a single-byte encoding for the bytes 0x80 to 0xFF (below them every
// such encoding is ASCII).
using HighTable = std::array<char16_t, 128>;

// The table from iconv's, each byte taken alone. A byte that iconv does not map is what the
// standard makes it: in the windows- code pages one from 0x80 to 0x9F is the C1 control of
// its value, any other is an error (U+FFFD). Three entries of glibc's tables differ from the
// standard's and are mended. None when the system lacks the converter.
std::optional<HighTable> makeHighTable(const WebEncoding& encoding) {
  IconvConverter converter(nativeUtf16(), encoding.iconvName);
  if (!converter.isOpen()) return std::nullopt;
  const bool windowsCodePage = encoding.name.starts_with("windows-");
  HighTable table{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::u16string one;
    converter.convert<char16_t>(std::string(1, static_cast<char>(b)), {}, u"\uFFFD", one);
    char16_t c = one.size() == 1 ? one[0] : u'\uFFFD';
    if (c >= 0xD800 && c <= 0xDFFF) c = u'\uFFFD';
    if (c == u'\uFFFD' && windowsCodePage && b <= 0x9F) c = static_cast<char16_t>(b);
    table[b - 0x80] = c;
  }
  struct Mended {
    std::string_view encoding;
    unsigned char byte;
    char16_t character;
  };
  static constexpr Mended kMended[] = {
      {"macintosh", 0xF0, u'\uF8FF'},       // glibc: U+E01E
      {"x-mac-cyrillic", 0xFF, u'\u20AC'},  // glibc: U+00A4
      {"windows-1255", 0xCA, u'\u05BA'},    // glibc: unmapped
  };
  for (const Mended& mended : kMended) {
    if (mended.encoding == encoding.name) table[mended.byte - 0x80] = mended.character;
  }
  return table;
}

// The table of `encoding`, made once for the process; none without its converter.
const HighTable* highTableOf(const WebEncoding& encoding) {
  constexpr size_t kCapacity = 64;
  static std::array<std::once_flag, kCapacity> made;
  static std::array<std::optional<HighTable>, kCapacity> tables;
  if (encoding.index >= kCapacity) return nullptr;
  std::call_once(made[encoding.index],
                 [&encoding] { tables[encoding.index] = makeHighTable(encoding); });
  const std::optional<HighTable>& table = tables[encoding.index];
  return table ? &*table : nullptr;
}

// Whether a body all of ASCII is its own text in `encoding`: so in every ASCII-compatible
// encoding but ISO-2022-JP, whose escapes are ASCII.
bool asciiIsItself(const WebEncoding& encoding) {
  switch (encoding.decoder) {
    case WebEncoding::Decoder::kUtf8:
    case WebEncoding::Decoder::kSingleByte:
    case WebEncoding::Decoder::kUserDefined:
      return true;
    case WebEncoding::Decoder::kMultiByte:
      return encoding.name != "ISO-2022-JP";
    case WebEncoding::Decoder::kUtf16Le:
    case WebEncoding::Decoder::kUtf16Be:
    case WebEncoding::Decoder::kReplacement:
      return false;
  }
  return false;
}

// The text of `body` in `encoding`; none (outside) when the system lacks its converter, none
// inside when the text passes `maxLength`.
std::optional<Decoded> decodeInEncoding(ByteBuffer& body, const WebEncoding& encoding,
                                        size_t maxLength) {
  using D = WebEncoding::Decoder;
  if (asciiIsItself(encoding) &&
      highBytes(reinterpret_cast<const unsigned char*>(body.begin()), body.size()) == 0) {
    if (body.size() > maxLength) return Decoded();
    PageText page;
    page.utf16Length = body.size();
    page.text = std::move(body);
    return Decoded(std::move(page));
  }
  const std::string_view bytes = body.view();
  switch (encoding.decoder) {
    case D::kUtf8:
      return decode(bytes, &body, "utf-8", maxLength);
    case D::kSingleByte: {
      const HighTable* table = highTableOf(encoding);
      if (!table) return std::nullopt;
      return decodeBytewise<true, 0>(bytes, maxLength, [table](unsigned char b) -> char16_t {
        return b < 0x80 ? b : (*table)[b - 0x80];
      });
    }
    case D::kMultiByte:
      return decodeWithIconv(bytes, encoding.iconvName, maxLength);
    case D::kUtf16Le:
      return decodeWithIconv(bytes, "UTF-16LE", maxLength);
    case D::kUtf16Be:
      return decodeWithIconv(bytes, "UTF-16BE", maxLength);
    case D::kReplacement: {
      // The encodings whose decoding is refused: what they hold is one error.
      PageText page;
      if (!bytes.empty()) {
        if (maxLength < 3) return Decoded();
        page.text = bytesOf("\xEF\xBF\xBD");
        page.utf16Length = 1;
      }
      return Decoded(std::move(page));
    }
    case D::kUserDefined:
      return decodeBytewise<true, 3>(bytes, maxLength, [](unsigned char b) -> char16_t {
        return b < 0x80 ? b : static_cast<char16_t>(0xF700 + b);
      });
  }
  return std::nullopt;
}

}  // namespace

std::optional<BrowserDecoded> decodeAsBrowserWithin(ByteBuffer&& body, SniffedEncoding sniffed,
                                                    size_t maxLength) {
  body.eraseFront(std::min(sniffed.bomLength, body.size()));
  const WebEncoding* encoding = sniffed.encoding ? sniffed.encoding : &windows1252Encoding();
  std::optional<Decoded> decoded = decodeInEncoding(body, *encoding, maxLength);
  if (!decoded) {
    encoding = &windows1252Encoding();
    decoded = decodeInEncoding(body, *encoding, maxLength);
  }
  if (!decoded || !*decoded) return std::nullopt;
  return BrowserDecoded{std::move(**decoded), encoding};
}

std::optional<PageText> decodeBodyWithin(ByteBuffer&& body, std::string_view charset,
                                         size_t maxLength) {
  return decode(body.view(), &body, charset, maxLength);
}

std::optional<PageText> decodeBodyWithin(std::string_view body, std::string_view charset,
                                         size_t maxLength) {
  return decode(body, nullptr, charset, maxLength);
}

ArrivingText::ArrivingText(std::string_view charset, size_t maxLength)
    : charset_(charset), maxLength_(maxLength) {
  // The modes follow `decode`: ISO-8859-1 also for a name that cannot be a charset's.
  const std::string name = lowerAscii(trimBlanks(charset));
  switch (fastPathFor(name)) {
    case Fast::kLatin1:
      mode_ = Mode::kLatin1;
      break;
    case Fast::kUtf8:
      mode_ = Mode::kUtf8;
      break;
    case Fast::kAscii:
      break;
    case Fast::kNone:
      if (!isPlainCharsetName(name)) mode_ = Mode::kLatin1;
      break;
  }
}

size_t ArrivingText::took(ByteBuffer& body) {
  if (mode_ == Mode::kWhole) return 0;
  const size_t end = body.size();
  size_t stop = end;
  if (mode_ == Mode::kUtf8) {
    // A sequence cut by the read's end is checked with the bytes that complete it: the check
    // stops before the last lead byte of the last three, which no earlier sequence reaches.
    for (size_t back = 1; back <= 3 && back <= end - done_; ++back) {
      if (static_cast<unsigned char>(body.begin()[end - back]) >= 0xC0) {
        stop = end - back;
        break;
      }
    }
  }
  const size_t n = stop - done_;
  char* const piece = body.begin() + done_;
  if (mode_ == Mode::kUtf8) {
    const Utf8Check check = checkUtf8(std::string_view(piece, n), sawCr_);
    units_ += check.utf16Length;
    valid_ = valid_ && check.valid;
    done_ = stop;
    return 0;
  }
  received_ += n;
  if (tooLong_) {
    done_ = end;
    return 0;
  }
  auto* const bytes = reinterpret_cast<unsigned char*>(piece);
  // The positions of a read's bytes above 0x7F are kept in 32 bits: a larger piece (which no
  // read brings) is counted and converted by the search from its end.
  const bool positions = n <= UINT32_MAX;
  if (positions) {
    findHighBytesAndCr(bytes, n, highAt_, sawCr_);
  } else if (!sawCr_ && std::memchr(bytes, '\r', n) != nullptr) {
    sawCr_ = true;
  }
  const size_t high = positions ? highAt_.size() : highBytes(bytes, n);
  // The text so far is done_ bytes long.
  if (done_ + n + high > maxLength_) {
    tooLong_ = true;  // whatever follows, the text is too long: `finish` says so
    done_ = end;
    return 0;
  }
  if (high != 0) {
    body.reserveTail(high);
    body.commit(high);
    auto* const moved = reinterpret_cast<unsigned char*>(body.begin() + done_);
    if (positions) {
      widenLatin1At(moved, n, highAt_);
    } else {
      widenLatin1(moved, n, high);
    }
  }
  done_ = body.size();
  added_ += high;
  return high;
}

std::optional<PageText> ArrivingText::finish(ByteBuffer&& body) {
  if (mode_ == Mode::kWhole) return decodeBodyWithin(std::move(body), charset_, maxLength_);
  std::optional<PageText> page;
  if (mode_ == Mode::kLatin1) {
    if (tooLong_) return std::nullopt;
    page.emplace();
    page->utf16Length = received_;
    page->text = std::move(body);
  } else {
    const Utf8Check check = checkUtf8(body.view().substr(done_), sawCr_);
    page.emplace();
    page->utf16Length = units_ + check.utf16Length;
    if (valid_ && check.valid) {
      if (body.size() > maxLength_) return std::nullopt;
      page->text = std::move(body);
    } else {
      page->text = repairInvalidUtf8(body.view());
      if (page->text.size() > maxLength_) return std::nullopt;
    }
  }
  page->mayHoldCr = sawCr_;
  return page;
}

std::string decodingCharsetName(std::string_view charset) {
  const std::string_view given = trimBlanks(charset);
  const std::string name = lowerAscii(given);
  if (fastPathFor(name) != Fast::kNone) return std::string(given);
  if (isPlainCharsetName(name) && IconvConverter(nativeUtf16(), name.c_str()).isOpen()) {
    return std::string(given);
  }
  return "ISO-8859-1";
}

PageText decodeBody(std::string_view body, std::string_view charset) {
  return *decodeBodyWithin(body, charset, SIZE_MAX);
}

}  // namespace vexlor
