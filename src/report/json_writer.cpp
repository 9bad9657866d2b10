#include "report/json_writer.h"

#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexlor {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void put(std::string& out, std::string_view bytes) { out.append(bytes); }
void put(ByteBuffer& out, std::string_view bytes) { out.append(bytes.data(), bytes.size()); }

template <typename Out>
void appendUnicodeEscape(Out& out, char32_t c) {
  const char escape[] = {
      '\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  put(out, std::string_view(escape, sizeof escape));
}

// Characters written as escapes: what JSON requires (quote, backslash, C0) and what could
// drive a terminal or split a line (C1, U+2028, U+2029).
bool needsEscape(char32_t c) {
  return c < 0x20 || c == u'"' || c == u'\\' || (c >= 0x80 && c <= 0x9F) || c == 0x2028 ||
         c == 0x2029;
}

// The two-character escape of `c`, or nothing when it takes a \u escape.
std::string_view shortEscape(char32_t c) {
  switch (c) {
    case u'"':
      return "\\\"";
    case u'\\':
      return "\\\\";
    case u'\b':
      return "\\b";
    case u'\t':
      return "\\t";
    case u'\n':
      return "\\n";
    case u'\f':
      return "\\f";
    case u'\r':
      return "\\r";
    default:
      return {};
  }
}

template <typename Out>
void appendEscape(Out& out, char32_t c) {
  if (const std::string_view escape = shortEscape(c); !escape.empty()) {
    put(out, escape);
  } else {
    appendUnicodeEscape(out, c);
  }
}

size_t escapeSize(char32_t c) { return shortEscape(c).empty() ? 6 : 2; }

template <typename Out>
void appendUtf8Character(Out& out, char32_t c) {
  char bytes[4];
  size_t length;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    length = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    length = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    length = 4;
  }
  put(out, std::string_view(bytes, length));
}

template <typename Out>
void appendJsonString16(Out& out, std::u16string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80 && !needsEscape(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (needsEscape(c)) {
      appendEscape(out, c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    appendUtf8Character(out, c);
  }
  out.push_back('"');
}

// The bytes of UTF-8 text that may begin an escape: C0 controls, the quote and the backslash,
// and the lead bytes of U+0080 to U+00BF (the C1 controls among them) and of U+2000 to U+2FFF
// (the line and paragraph separators among them).
constexpr bool mayEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0xC2 || byte == 0xE2;
}

constexpr std::array<bool, 256> kMayEscape = [] {
  std::array<bool, 256> may{};
  for (unsigned c = 0; c < 256; ++c) may[c] = mayEscape(static_cast<unsigned char>(c));
  return may;
}();

// The first position from `at` whose byte may begin an escape; the size when there is none.
// Most values have none, so the search goes sixteen bytes at a time, the last block of a text
// overlapping the one before; a text under sixteen bytes is read as two overlapping halves.
size_t nextMayEscape(std::string_view text, size_t at) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
#if defined(__SSE2__)
  const auto hits = [](__m128i v) {
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i quoting =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const __m128i leads = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(controls, _mm_or_si128(quoting, leads))));
  };
  const auto block = [&](size_t from) {
    return hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from)));
  };
  const auto first = [](unsigned mask) { return static_cast<size_t>(__builtin_ctz(mask)); };
  while (size - at >= 16) {
    if (const unsigned mask = block(at); mask != 0) return at + first(mask);
    at += 16;
  }
  if (at == size) return size;
  const size_t left = size - at;
  if (size >= 16) {
    const unsigned mask = block(size - 16) >> (16 - left);
    return mask != 0 ? at + first(mask) : size;
  }
  if (left >= 8) {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, bytes + at, 8);
    std::memcpy(&high, bytes + size - 8, 8);
    const unsigned mask =
        hits(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
    if ((mask & 0xFF) != 0) return at + first(mask & 0xFF);
    return (mask >> 8) != 0 ? size - 8 + first(mask >> 8) : size;
  }
#endif
  while (at < size && !kMayEscape[bytes[at]]) ++at;
  return at;
}

// Whether the character that begins at `at` (a byte mayEscape accepts) is escaped; if so its
// code point and its length in bytes.
bool escapedAt(std::string_view text, size_t at, char32_t& c, size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  length = 1;
  if (byte < 0x80) {
    c = byte;
  } else if (byte == 0xC2 && at + 1 < text.size()) {
    // U+0080 to U+00BF: the C1 controls among them are escaped.
    c = static_cast<unsigned char>(text[at + 1]);
    length = 2;
  } else if (byte == 0xE2 && at + 2 < text.size() && text[at + 1] == '\x80') {
    // U+2000 to U+203F: the line and paragraph separators among them are escaped.
    c = 0x2000 | (static_cast<unsigned char>(text[at + 2]) & 0x3F);
    length = 3;
  } else {
    return false;
  }
  return needsEscape(c);
}

template <typename Out>
void appendJsonUtf8(Out& out, std::string_view text) {
  out.push_back('"');
  size_t copied = 0;  // text before this is in `out`
  for (size_t i = nextMayEscape(text, 0); i < text.size(); i = nextMayEscape(text, i)) {
    char32_t c;
    size_t length;
    if (!escapedAt(text, i, c, length)) {
      ++i;  // any other byte of a multi-byte character is copied as it is
      continue;
    }
    put(out, text.substr(copied, i - copied));
    appendEscape(out, c);
    i += length;
    copied = i;
  }
  put(out, text.substr(copied));
  out.push_back('"');
}

}  // namespace

void appendJsonString(std::string& out, std::u16string_view text) { appendJsonString16(out, text); }
void appendJsonString(ByteBuffer& out, std::u16string_view text) { appendJsonString16(out, text); }
void appendJsonUtf8String(std::string& out, std::string_view text) { appendJsonUtf8(out, text); }
void appendJsonUtf8String(ByteBuffer& out, std::string_view text) { appendJsonUtf8(out, text); }

size_t jsonUtf8StringSize(std::string_view text) {
  size_t size = text.size() + 2;
  for (size_t i = nextMayEscape(text, 0); i < text.size(); i = nextMayEscape(text, i)) {
    char32_t c;
    size_t length;
    if (!escapedAt(text, i, c, length)) {
      ++i;
      continue;
    }
    size += escapeSize(c) - length;
    i += length;
  }
  return size;
}

void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (containerHasValue_.empty()) return;
  if (containerHasValue_.back()) out_.push_back(',');
  containerHasValue_.back() = true;
}

void JsonWriter::open(char bracket) {
  separate();
  out_.push_back(bracket);
  containerHasValue_.push_back(false);
}

void JsonWriter::close(char bracket) {
  out_.push_back(bracket);
  containerHasValue_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  out_.push_back('"');
  put(out_, name);
  put(out_, "\":");
  afterKey_ = true;
}

void JsonWriter::string(std::u16string_view text) {
  separate();
  appendJsonString(out_, text);
}

void JsonWriter::number(int64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put(out_, std::string_view(digits, static_cast<size_t>(end - digits)));
}

void JsonWriter::null() {
  separate();
  put(out_, "null");
}

void JsonWriter::optionalString(const std::optional<std::u16string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

}  // namespace vexlor
