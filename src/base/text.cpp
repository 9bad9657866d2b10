/*
 * Converts text between UTF-16 and byte encodings, replaces characters that could steer a
 * terminal, and folds, trims, compares and percent-decodes text. The functions share no state:
 * makeTerminalSafe edits its argument, trimBlanks returns a view into the caller's bytes, and the
 * others return new values. printableAscii reaches the terminal rule through terminalSafe, and
 * both case-blind comparisons go through equalsFolded.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

#include "base/memory.h"

namespace vexlor {

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only an estimate: a unit from 0x800 up takes three bytes, so such text can still make the
  // string grow.
  out.reserve(text.size() + text.size() / 2);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i keeps the
      // low half from being read again as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  // Runs of ASCII are taken eight bytes at a time, and the text is written through a small
  // buffer appended to a reserved string, so a page's memory is written once, not cleared
  // first and then written again.
  constexpr size_t kStage = 8192;
  std::u16string out;
  // One unit per byte is enough, since no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  preferLargePages(out.data(), out.capacity() * sizeof(char16_t));
  // A pass starts with fewer than kStage units staged and adds at most eight, so the eight spare
  // places keep every write inside the array.
  char16_t stage[kStage + 8];
  size_t staged = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    if (staged >= kStage) {
      out.append(stage, staged);
      staged = 0;
    }
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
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
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      c = b0 & 0x0F;
      // The narrowed second-byte bounds shut out overlong forms (after E0 and F0), surrogates
      // (after ED) and values above 0x10FFFF (after F4).
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      c = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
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
      // Only the second byte has special bounds; later ones may be any continuation byte.
      lo = 0x80;
      hi = 0xBF;
      c = (c << 6) | (bytes[j] & 0x3F);
    }
    // A byte that broke the sequence is not consumed but read again as a start: E2 82 41 gives
    // U+FFFD, then "A".
    i = j;
    if (!complete) {
      stage[staged++] = 0xFFFD;
    } else if (c >= 0x10000) {
      // For 0x1F600 the remainder 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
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

std::u16string latin1ToUtf16(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // The cast prevents sign extension: where char is signed, 0xE9 would otherwise become 0xFFE9.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

namespace {

// The characters that set or change the direction of the text after them (Unicode's
// Bidi_Control): a terminal that lays out bidirectional text would show what follows them in
// another order than the one it has.
bool isDirectionControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

void makeTerminalSafe(std::u16string& text) {
  for (char16_t& c : text) {
    // Each unit is replaced one for one, so the text keeps its length.
    if ((c < 32 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || isDirectionControl(c)) c = u'?';
  }
}

std::u16string terminalSafe(std::u16string_view text) {
  std::u16string out(text);
  makeTerminalSafe(out);
  return out;
}

std::u16string printableAscii(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    text[i] = b > 0x7F ? u'?' : b;
  }
  return terminalSafe(text);
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // A char argument picks the single-character overload, so this is not recursion.
  for (char& c : out) c = lowerAscii(c);
  return out;
}

namespace {
template <typename View>
bool equalsFolded(View a, View b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}
}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) { return equalsFolded(a, b); }

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return equalsFolded(a, b);
}

std::u16string asciiText(std::string_view ascii) {
  // Input must be ASCII, as a negative char would widen to 0xFF80 or above.
  return std::u16string(ascii.begin(), ascii.end());
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      // Decoded bytes are not scanned again, so "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vexlor
