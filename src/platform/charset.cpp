/*
 * Finds which charset an HTTP body is in and turns the body into UTF-16. chooseCharset weighs the
 * Content-Type value against the body's first bytes and returns a charset name, empty when nothing
 * decides. decodeBody takes such a name and tries three ways in turn: loops of its own for ASCII,
 * Latin-1 and UTF-8, then iconv, and last a plain byte-to-character copy, so an unknown charset
 * still gives text. Nothing is kept between calls; an iconv converter lives only within
 * decodeWithIconv, whose helpers reuse it and depend on convertWhole resetting it.
 */
#include "platform/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/memory.h"
#include "platform/text.h"

namespace vexlor {
namespace {

// The cast to unsigned char matters: where plain char is signed, a body byte such as 0xEF would be
// negative and never equal the mark's byte.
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
  // The search for the name below must stay inside the declaration, or the word "encoding" in the
  // document's own text could be taken for it.
  const size_t end = declaration.find("?>");
  if (end == std::string_view::npos) return {};
  declaration = declaration.substr(0, end);
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  std::string_view rest = declaration.substr(key + 8);
  rest = trimBlanks(rest);
  // Line breaks may stand on either side of the equals sign, so both loops skip them along with
  // the blanks.
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || isBlank(rest.front())))
    rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return {};
  rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || isBlank(rest.front())))
    rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  const char quote = rest.front();
  rest.remove_prefix(1);
  // The value ends at the same kind of quote that opened it; without one the declaration counts as
  // naming nothing.
  const size_t close = rest.find(quote);
  if (close == std::string_view::npos) return {};
  return std::string(rest.substr(0, close));
}

struct MediaType {
  std::string type;
  std::string subtype;
  std::optional<std::string> charset;
};

// Splits a Content-Type value by hand and tolerates malformed ones. For example, Text/HTML;
// Charset="UTF-8"; x=1 gives type text, subtype html and charset UTF-8: type, subtype and
// parameter names are lowered, while the charset's value keeps its case until decodeBody lowers
// it.
MediaType parseContentType(std::string_view value) {
  MediaType media;
  const size_t semicolon = value.find(';');
  // With no semicolon the position is npos, and substr then takes the whole value; the slash below
  // works the same way.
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
        // A backslash in a quoted value stands for the character after it, so an escaped quote
        // does not end the value. A backslash that is the very last character is kept as itself.
        if (params.front() == '\\' && params.size() > 1) params.remove_prefix(1);
        parameterValue += params.front();
        params.remove_prefix(1);
      }
      if (!params.empty()) params.remove_prefix(1);
      // Whatever lies between the closing quote and the next semicolon is dropped.
      const size_t next = params.find(';');
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    } else {
      const size_t next = params.find(';');
      parameterValue = std::string(trimBlanks(params.substr(0, next)));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    }
    // The first charset parameter wins; a repeated one is ignored.
    if (name == "charset" && !media.charset) media.charset = parameterValue;
  }
  return media;
}

// The text types are left out on purpose of the rule: for text/xml and text/...+xml, chooseCharset
// goes by the charset parameter or a default and does not look into the body.
bool isXmlMediaType(const MediaType& media) {
  if (media.type == "application" &&
      (media.subtype == "xml" || media.subtype == "xml-external-parsed-entity" ||
       media.subtype == "xml-dtd")) {
    return true;
  }
  return media.type != "text" && media.subtype.ends_with("+xml");
}

// The fast paths write through a small buffer that is appended to a reserved string, so the
// page text's memory is written once, not cleared first and then written again.
constexpr size_t kStage = 8192;

template <typename Map>
std::u16string decodeBytewise(std::string_view body, Map map) {
  std::u16string out;
  // One unit comes out for each byte, so this reservation is exact enough that the appends never
  // move the text away from the address passed on the next line.
  out.reserve(body.size());
  preferLargePages(out.data(), out.capacity() * sizeof(char16_t));
  char16_t stage[kStage];
  for (size_t at = 0; at < body.size(); at += kStage) {
    const size_t count = std::min(kStage, body.size() - at);
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data() + at);
    for (size_t i = 0; i < count; ++i) stage[i] = map(bytes[i]);
    out.append(stage, count);
  }
  return out;
}

// UTF-8 to UTF-16; each maximal invalid subsequence becomes one U+FFFD (the WHATWG decoder's
// rule), with runs of ASCII taken eight bytes at a time.
std::u16string decodeUtf8(std::string_view body) {
  std::u16string out;
  // No UTF-8 sequence gives more units than it has bytes (four bytes give two units, a bad byte
  // gives one), so the body's size is room enough.
  out.reserve(body.size());
  preferLargePages(out.data(), out.capacity() * sizeof(char16_t));
  // The stage is flushed only at the top of the loop, and one turn adds at most eight units. It
  // can therefore start a turn at 8191 and reach 8199, which the eight spare places cover.
  char16_t stage[kStage + 8];
  size_t staged = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  size_t i = 0;
  while (i < n) {
    if (staged >= kStage) {
      out.append(stage, staged);
      staged = 0;
    }
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      // A set top bit in any of the eight bytes marks a non-ASCII byte. The mask is the same in
      // every byte, so the test does not depend on the machine's byte order.
      if ((word & 0x8080808080808080ull) == 0) {
        for (int k = 0; k < 8; ++k) stage[staged++] = bytes[i + k];
        i += 8;
        continue;
      }
    }
    const unsigned char b0 = bytes[i];
    if (b0 < 0x80) {
      stage[staged++] = b0;
      ++i;
      continue;
    }
    size_t need = 0;
    // The range allowed for the next continuation byte. Only the first one is ever narrowed: after
    // E0 and F0 to refuse overlong forms, after ED to refuse surrogates, after F4 to refuse values
    // above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      c = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      c = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence and is
      // replaced on its own.
      stage[staged++] = 0xFFFD;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= n || bytes[j] < lo || bytes[j] > hi) {
        complete = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
      c = (c << 6) | (bytes[j] & 0x3F);
    }
    // The byte that broke a sequence is not consumed, as it may start the next character. E2 82 41
    // gives one U+FFFD for the first two bytes and then "A"; ED A0 80 gives three, since A0 is
    // refused after ED and then A0 and 80 are each stray.
    i = j;
    if (!complete) {
      stage[staged++] = 0xFFFD;
    } else if (c >= 0x10000) {
      // Splits the character into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and whose lower ten bits 0x200 give DE00.
      c -= 0x10000;
      stage[staged++] = static_cast<char16_t>(0xD800 + (c >> 10));
      stage[staged++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      stage[staged++] = static_cast<char16_t>(c);
    }
  }
  out.append(stage, staged);
  return out;
}

enum class Fast { kNone, kAscii, kLatin1, kUtf8 };

// Expects the name in lower case, as decodeBody passes it; the comparisons are exact.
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

// Naming the byte order makes iconv write units that can be read directly as char16_t, with no
// byte order mark in front, which plain "UTF-16" may add.
const char* nativeUtf16() {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// Converts all of `bytes` from the converter's initial state: a byte the charset cannot convert
// becomes U+FFFD and the conversion goes on; an incomplete sequence at the end becomes U+FFFD.
std::u16string convertWhole(iconv_t converter, std::string_view bytes) {
  // This call resets the converter. singleByteTable runs many conversions through one converter,
  // and a shift state left by one would falsify the next.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::u16string out(bytes.size() + 16, u'\0');
  size_t produced = 0;  // in 16-bit units
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  auto ensureRoom = [&](size_t units) {
    if (out.size() - produced < units) out.resize(std::max(out.size() * 2, produced + units));
  };
  bool flushing = false;
  while (true) {
    ensureRoom(16);
    char* outPointer = reinterpret_cast<char*>(out.data() + produced);
    size_t outLeft = (out.size() - produced) * sizeof(char16_t);
    const size_t before = outLeft;
    // Once the input is used up, one more call without input makes iconv write out a character it
    // may still hold back, as charsets with combining marks need.
    const size_t rc = flushing ? iconv(converter, nullptr, nullptr, &outPointer, &outLeft)
                               : iconv(converter, &in, &inLeft, &outPointer, &outLeft);
    const int error = errno;
    // Counted even when the call failed: what iconv converted before the error is already in the
    // buffer and stays.
    produced += (before - outLeft) / sizeof(char16_t);
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    // Only room was lacking; `in` and `inLeft` have already moved on, so the next turn resumes
    // where this one stopped.
    if (error == E2BIG) {
      out.resize(out.size() * 2);
    } else if (error == EILSEQ && !flushing) {
      ensureRoom(1);
      out[produced++] = u'\uFFFD';
      ++in;
      --inLeft;
    } else if (error == EINVAL && !flushing) {
      ensureRoom(1);
      out[produced++] = u'\uFFFD';
      // Dropping the remainder lets the next call succeed with no input, which leads on to the
      // flush.
      inLeft = 0;
    } else {
      break;
    }
  }
  out.resize(produced);
  return out;
}

// The table of a charset in which every byte stands for one character whatever surrounds it;
// none for any other charset. Each byte is converted alone, then every pair of bytes in one
// run is checked against the table, which finds the charsets where a byte changes a state or
// combines with its neighbour (shift codes, the Hebrew and Vietnamese code pages).
std::optional<std::array<char16_t, 256>> singleByteTable(iconv_t converter) {
  std::array<char16_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const std::u16string one = convertWhole(converter, std::string(1, static_cast<char>(b)));
    // A byte the charset does not define yields U+FFFD, still one unit, and passes. So may the
    // lead byte of a multibyte charset; the run of pairs finds that one out when it joins with its
    // neighbour and the result comes out shorter.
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
  const std::u16string converted = convertWhole(converter, pairs);
  // Equal lengths must be established first, since the loop below indexes both strings with the
  // same position.
  if (converted.size() != pairs.size()) return std::nullopt;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (converted[i] != table[static_cast<unsigned char>(pairs[i])]) return std::nullopt;
  }
  return table;
}

// A body this large in a one-byte charset is decoded by the charset's table, many times faster
// than iconv's own loop and with the same result; the table costs a conversion of 128 KB.
constexpr size_t kTableWorthwhile = 1024 * 1024;

// Returns nothing only when iconv does not know the name; bad bytes in the body become U+FFFD
// instead of failing.
std::optional<std::u16string> decodeWithIconv(std::string_view body, const std::string& name) {
  iconv_t converter = iconv_open(nativeUtf16(), name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::optional<std::array<char16_t, 256>> table;
  if (body.size() >= kTableWorthwhile) table = singleByteTable(converter);
  std::u16string text =
      table ? decodeBytewise(body, [&table](unsigned char b) { return (*table)[b]; })
            : convertWhole(converter, body);
  iconv_close(converter);
  return text;
}

}  // namespace

std::string sniffXmlEncoding(std::string_view body) {
  // The order of the marks matters: FF FE 00 00 also starts with FF FE, so UTF-32LE must be tried
  // before UTF-16LE.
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
  // The declaration is looked for in the first 1024 bytes only; one that ends later counts as
  // absent.
  if (body.starts_with("<?xml")) return declaredEncoding(body.substr(0, 1024));
  return {};
}

// For the XML types outside text, the body's own mark or declaration decides and a charset
// parameter is ignored; for other types the parameter comes first, then the default for text. An
// empty result makes decodeBody map each byte to the character of the same number.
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

std::u16string decodeBody(std::string_view body, std::string_view charset) {
  const std::string name = lowerAscii(trimBlanks(charset));
  switch (fastPathFor(name)) {
    case Fast::kAscii:
      // Bytes outside ASCII become a question mark here, not U+FFFD as in the UTF-8 and iconv
      // paths.
      return decodeBytewise(body, [](unsigned char b) -> char16_t { return b > 0x7F ? u'?' : b; });
    case Fast::kLatin1:
      return decodeBytewise(body, [](unsigned char b) -> char16_t { return b; });
    case Fast::kUtf8:
      return decodeUtf8(body);
    case Fast::kNone:
      break;
  }
  if (isPlainCharsetName(name)) {
    if (std::optional<std::u16string> decoded = decodeWithIconv(body, name)) return *decoded;
  }
  return decodeBytewise(body, [](unsigned char b) -> char16_t { return b; });
}

}  // namespace vexlor
