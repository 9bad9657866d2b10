#include "url/url_host.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/text.h"
#include "url/percent_encoding.h"

namespace vexlor {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Code points that a host can never hold, whatever the scheme.
bool isForbiddenHostCodePoint(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain further excludes controls, '%' and DEL.
bool isForbiddenDomainCodePoint(unsigned char c) {
  return isForbiddenHostCodePoint(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::vector<std::string_view> splitOnDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal, "0x" alone being 0. Values
// beyond 2^32 are held at 2^32, which is out of range for every position anyway.
std::optional<uint64_t> parseIpv4Number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  uint64_t value = 0;
  constexpr uint64_t cap = uint64_t{1} << 32;
  for (char c : input) {
    const int digit = hexDigitValue(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, cap);
  }
  return value;
}

// The dot-separated parts of a host without the empty one a final dot leaves.
std::vector<std::string_view> ipv4Parts(std::string_view host) {
  std::vector<std::string_view> parts = splitOnDots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

std::string serializeIpv6(const std::array<uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int compressStart = -1;
  int compressLength = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > compressLength) {
      compressStart = i;
      compressLength = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char digits[] = "0123456789abcdef";
  bool ignoreZeros = false;
  for (int i = 0; i < 8; ++i) {
    if (ignoreZeros && pieces[i] == 0) continue;
    ignoreZeros = false;
    if (i == compressStart) {
      out += i == 0 ? "::" : ":";
      ignoreZeros = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (pieces[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += digits[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> parseOpaqueHost(std::string_view input) {
  for (char c : input) {
    if (isForbiddenHostCodePoint(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  appendPercentEncoded(out, input, PercentEncodeSet::c0Control);
  return out;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

bool startsWithAcePrefix(std::string_view label) {
  return label.size() >= 4 && equalsIgnoringAsciiCase(label.substr(0, 4), "xn--");
}

// The characters UTS #46 maps to a full stop, which separate labels as "." does:
// U+3002, U+FF0E and U+FF61 (UTF-8).
size_t labelSeparatorLength(std::string_view text, size_t at) {
  if (text[at] == '.') return 1;
  std::string_view rest = text.substr(at);
  if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
      rest.starts_with("\xEF\xBD\xA1")) {
    return 3;
  }
  return 0;
}

// One label through libidn2's UTS #46 processing: non-transitional (so "ß" stays), without
// the STD3 ASCII rules (so "_" passes). Labels go one at a time so that empty labels and long
// names, which the address syntax allows, never reach the DNS rules libidn2 applies to a
// whole name.
std::optional<std::string> labelToAscii(std::string_view label) {
  if (isAscii(label) && !startsWithAcePrefix(label)) return lowerAscii(label);
  // libidn2 reads a C string: a NUL would cut the label short. UTS #46 would keep it, and a
  // NUL is no part of any domain.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  std::string input(label);
  char* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                          reinterpret_cast<uint8_t**>(&output), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::nullopt;
  std::string converted(output);
  idn2_free(output);
  return converted;
}

}  // namespace

std::optional<std::string> domainToAscii(std::string_view domain) {
  bool plain = isAscii(domain);
  if (plain) {
    for (std::string_view label : splitOnDots(domain)) plain = plain && !startsWithAcePrefix(label);
  }
  if (plain) {
    if (domain.empty()) return std::nullopt;
    return lowerAscii(domain);
  }
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= domain.size();) {
    size_t separator = i < domain.size() ? labelSeparatorLength(domain, i) : 1;
    if (separator == 0) {
      ++i;
      continue;
    }
    std::optional<std::string> label = labelToAscii(domain.substr(start, i - start));
    if (!label) return std::nullopt;
    out += *label;
    if (i < domain.size()) out += '.';
    i += separator;
    start = i;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parseIpv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int pieceIndex = 0;
  int compress = -1;
  size_t pointer = 0;
  auto at = [&](size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++pieceIndex;
  }
  while (at(pointer) != -1) {
    if (pieceIndex == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(pointer) != -1 && hexDigitValue(static_cast<char>(at(pointer))) >= 0) {
      value = value * 16 + hexDigitValue(static_cast<char>(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces ("::ffff:1.2.3.4").
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (pieceIndex > 6) return std::nullopt;
      int numbersSeen = 0;
      while (at(pointer) != -1) {
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(pointer) == '.' && numbersSeen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at(pointer) == -1 || !isAsciiDigit(static_cast<char>(at(pointer)))) {
          return std::nullopt;
        }
        while (at(pointer) != -1 && isAsciiDigit(static_cast<char>(at(pointer)))) {
          int number = at(pointer) - '0';
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            return std::nullopt;
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          if (ipv4Piece > 255) return std::nullopt;
          ++pointer;
        }
        address[pieceIndex] = static_cast<uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[pieceIndex] = static_cast<uint16_t>(value);
    ++pieceIndex;
  }
  if (compress != -1) {
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return serializeIpv6(address);
}

bool endsInANumber(std::string_view host) {
  const std::string_view last = ipv4Parts(host).back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parseIpv4Number(last).has_value();
}

std::optional<uint32_t> ipv4Address(std::string_view host) {
  const std::vector<std::string_view> parts = ipv4Parts(host);
  if (parts.size() > 4) return std::nullopt;
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<uint64_t> number = parseIpv4Number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  const size_t count = parts.size();
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier parts leave: "1.65536" is 1.1.0.0.
  uint64_t address = numbers[count - 1];
  if (address >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serializeIpv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::optional<std::string>> parseIpv4IfNumeric(std::string_view host) {
  if (!endsInANumber(host)) return std::nullopt;
  const std::optional<uint32_t> address = ipv4Address(host);
  if (!address) return std::optional<std::string>();
  return serializeIpv4(*address);
}

std::optional<std::string> parseHost(std::string_view input, bool isOpaque) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parseIpv6(input.substr(1, input.size() - 2));
  }
  if (isOpaque) return parseOpaqueHost(input);
  // Percent-escapes in a domain stand for its UTF-8 bytes; invalid sequences become U+FFFD,
  // which no domain may hold.
  std::string domain = utf16ToUtf8(utf8ToUtf16(percentDecode(input)));
  std::optional<std::string> ascii = domainToAscii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (isForbiddenDomainCodePoint(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (std::optional<std::optional<std::string>> ipv4 = parseIpv4IfNumeric(*ascii)) return *ipv4;
  return ascii;
}

}  // namespace vexlor
