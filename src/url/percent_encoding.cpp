/*
 * Decides byte by byte whether a part of an address can hold a byte as written, and writes the
 * others as "%XX". The string form sends each byte through the single-byte form, which asks
 * `inPercentEncodeSet`. "%" is in no set, so escapes already in the text pass unchanged.
 */
#include "url/percent_encoding.h"

namespace vexlor {

bool inPercentEncodeSet(unsigned char byte, PercentEncodeSet set) {
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::c0Control:
      return false;
    case PercentEncodeSet::c0ControlOrSpace:
      return byte == ' ';
    case PercentEncodeSet::fragment:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
    case PercentEncodeSet::specialQuery:
      if (byte == '\'') return true;
      [[fallthrough]];
    case PercentEncodeSet::query:
      return byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>';
    case PercentEncodeSet::userinfo:
      if (byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@' ||
          (byte >= '[' && byte <= '^') || byte == '|') {
        return true;
      }
      [[fallthrough]];
    case PercentEncodeSet::path:
      return inPercentEncodeSet(byte, PercentEncodeSet::query) || byte == '?' || byte == '`' ||
             byte == '{' || byte == '}';
  }
  // Reached only with a value outside the enumeration, since the cases all return; the byte is
  // then encoded.
  return true;
}

void appendPercentEncoded(std::string& out, unsigned char byte, PercentEncodeSet set) {
  if (!inPercentEncodeSet(byte, set)) {
    out += static_cast<char>(byte);
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  // High half first: 0xE9 gives index 14, then 9, so "%E9".
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

void appendPercentEncoded(std::string& out, std::string_view bytes, PercentEncodeSet set) {
  for (char c : bytes) appendPercentEncoded(out, static_cast<unsigned char>(c), set);
}

}  // namespace vexlor
