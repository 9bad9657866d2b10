// Body to text: a Content-Type value (the first line) and a body (the rest), through the
// charset choice and the decoding of the text report, and through the encoding sniffing and
// the WHATWG decoders of the JSON report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/utf8_validation.h"
#include "http/charset.h"
#include "http/encoding_sniff.h"

namespace {

struct UnitCharset {
  std::string_view name;  // lower case
  size_t width;
  bool bigEndian;
};

constexpr UnitCharset kUnitCharsets[] = {
    {"utf-16le", 2, false}, {"utf-16be", 2, true},  {"ucs-2le", 2, false},
    {"ucs-2be", 2, true},   {"utf-32le", 4, false}, {"utf-32be", 4, true},
};

// In a charset of fixed-width units, every unit that holds an ASCII character must come out
// where the units before it put it, whatever invalid units are among them: an invalid unit
// makes one U+FFFD, a valid one its character (two UTF-16 units above U+FFFF from UTF-32; a
// UTF-16 surrogate pair is two units in, two out), an incomplete last unit one U+FFFD.
void checkAlignment(std::string_view body, const UnitCharset& charset, std::u16string_view text) {
  size_t position = 0;
  size_t at = 0;
  for (; at + charset.width <= body.size(); at += charset.width) {
    uint32_t unit = 0;
    for (size_t i = 0; i < charset.width; ++i) {
      const size_t byte = charset.bigEndian ? at + i : at + charset.width - 1 - i;
      unit = (unit << 8) | static_cast<unsigned char>(body[byte]);
    }
    if (unit < 0x80) {
      if (position >= text.size() || text[position] != unit) std::abort();
    }
    position += charset.width == 4 && unit >= 0x10000 && unit <= 0x10FFFF ? 2 : 1;
  }
  if (at < body.size()) ++position;
  if (text.size() != position) std::abort();
}

// The browser's decoding: an encoding of the standard, valid UTF-8 counted right, its limit
// exact, and a page of ASCII bytes in an ASCII-compatible encoding its own text.
void checkBrowserDecoding(std::string_view contentType, std::string_view body) {
  const std::optional<std::string> charset =
      contentType.empty() ? std::nullopt : vexlor::contentTypeCharset(contentType);
  const vexlor::SniffedEncoding sniffed = vexlor::sniffPageEncoding(charset, body);
  if (!sniffed.encoding || sniffed.bomLength > body.size()) std::abort();
  // The prescan reads only the bytes it is given, whatever it finds in them.
  (void)vexlor::prescanForEncoding(body);
  const std::optional<vexlor::BrowserDecoded> decoded =
      vexlor::decodeAsBrowserWithin(vexlor::bytesOf(body), sniffed, SIZE_MAX);
  if (!decoded || !decoded->encoding) std::abort();
  const vexlor::PageText& page = decoded->page;
  if (!vexlor::checkUtf8(page.text.view()).valid) std::abort();
  if (page.utf16Length != vexlor::utf8ToUtf16(page.text.view()).size()) std::abort();
  if (page.utf16Length > 4 * body.size() + 16) std::abort();
  if (!page.text.empty()) {
    if (!vexlor::decodeAsBrowserWithin(vexlor::bytesOf(body), sniffed, page.text.size())) {
      std::abort();
    }
    if (vexlor::decodeAsBrowserWithin(vexlor::bytesOf(body), sniffed, page.text.size() - 1)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string_view contentType = input.substr(0, lineEnd);
  const std::string_view body = lineEnd == std::string_view::npos ? "" : input.substr(lineEnd + 1);
  const std::string charset = vexlor::chooseCharset(
      contentType.empty() ? std::nullopt : std::optional<std::string_view>(contentType), body);
  const vexlor::PageText page = vexlor::decodeBody(body, charset);
  // The text is valid UTF-8, and its UTF-16 length is counted right.
  if (!vexlor::checkUtf8(page.text.view()).valid) std::abort();
  const std::u16string text = vexlor::utf8ToUtf16(page.text.view());
  if (page.utf16Length != text.size()) std::abort();
  // A body handed over gives the same text (a valid UTF-8 one becomes the text itself).
  const std::optional<vexlor::PageText> owned =
      vexlor::decodeBodyWithin(vexlor::bytesOf(body), charset, SIZE_MAX);
  if (!owned || owned->text.view() != page.text.view() || owned->utf16Length != page.utf16Length) {
    std::abort();
  }
  // No charset, and the byte-per-character fallback, give one character per byte.
  if (charset.empty() && text.size() != body.size()) std::abort();
  // Whatever the charset, no decoder makes more than a few units of one byte.
  if (text.size() > 4 * body.size() + 16) std::abort();
  // The limit on the text's length in UTF-8 holds exactly.
  if (!page.text.empty()) {
    if (!vexlor::decodeBodyWithin(body, charset, page.text.size())) std::abort();
    if (vexlor::decodeBodyWithin(body, charset, page.text.size() - 1)) std::abort();
  }
  checkBrowserDecoding(contentType, body);
  const std::string name = vexlor::lowerAscii(vexlor::trimBlanks(charset));
  for (const UnitCharset& unitCharset : kUnitCharsets) {
    if (name == unitCharset.name) checkAlignment(body, unitCharset, text);
  }
  return 0;
}
