#include "base/locale_text.h"

#include <langinfo.h>

#include <cstring>

#include "base/iconv_converter.h"
#include "base/text.h"

namespace vexlor {
namespace {

// Converts with iconv, replacing what the target set cannot hold (or the source does not
// define) by `replacement`.
template <typename Unit>
std::basic_string<Unit> convertWithReplacement(const char* to, const char* from,
                                               std::string_view input, SourceUnits units,
                                               std::basic_string_view<Unit> replacement) {
  IconvConverter converter(to, from);
  std::basic_string<Unit> out;
  if (!converter.isOpen()) {
    // No converter: keep the ASCII bytes, which every set the program meets holds alike.
    for (char c : input) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(static_cast<Unit>(c));
      } else {
        out.append(replacement);
      }
    }
    return out;
  }
  converter.convert(input, units, replacement, out);
  return out;
}

}  // namespace

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::u16string localeBytesToText(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return latin1ToUtf16(bytes);
  if (localeIsUtf8()) return utf8ToUtf16(bytes);
  return convertWithReplacement<char16_t>(nativeUtf16(), nl_langinfo(CODESET), bytes, {},
                                          u"\uFFFD");
}

std::string utf8ToLocaleBytes(std::string_view utf8) {
  return convertWithReplacement<char>(nl_langinfo(CODESET), "UTF-8", utf8, {.utf8 = true}, "?");
}

}  // namespace vexlor
