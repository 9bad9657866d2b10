// Conversions between the program's UTF-16 text and byte strings, and the rule that keeps
// outside text from driving the terminal.
#pragma once

#include <string>
#include <string_view>

namespace vexlor {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Each maximal invalid subsequence becomes one U+FFFD, as the WHATWG
// decoder does.
std::u16string utf8ToUtf16(std::string_view bytes);

// Each byte becomes the character with the same code (0x00 to 0xFF).
std::u16string latin1ToUtf16(std::string_view bytes);

// Text from a server or a page, made safe to print: every control character other than TAB
// (codes below 32, DEL and 0x80 to 0x9F) and every direction control (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) becomes "?", so outside text cannot move the cursor,
// retitle the window, break the report's lines or reorder what a person reads.
std::u16string terminalSafe(std::u16string_view text);
// The same in place.
void makeTerminalSafe(std::u16string& text);
// Bytes from a peer (a status line, a certificate's names) read as 7-bit text for the terminal:
// each byte above 0x7F becomes "?", then the rule above applies.
std::u16string printableAscii(std::string_view bytes);

// Byte-text helpers for protocol text (header fields, charset names, cookie attributes).
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Without the blanks and TABs at both ends.
std::string_view trimBlanks(std::string_view text);
inline char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char16_t lowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
// Only A to Z are folded: protocol names compare without regard to ASCII case alone.
std::string lowerAscii(std::string_view text);
// Whether the two are equal once A to Z are folded to a to z.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// Program text written as ASCII literals ("abc") into UTF-16.
std::u16string asciiText(std::string_view ascii);

// The value of a hexadecimal digit of either case; -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Each "%XX" with two hex digits becomes its byte; every other byte stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace vexlor
