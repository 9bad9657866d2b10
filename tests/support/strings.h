// String helpers the tests share.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vexlor::testing {

// `text` with every occurrence of `from` replaced by `to`, left to right; a replacement is not
// searched again.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A case's prose name as a test name: its words run together, each begun with a capital letter;
// everything but ASCII letters and digits is left out ("200 without charset: one byte" gives
// "200WithoutCharsetOneByte").
inline std::string testNameOf(std::string_view prose) {
  std::string name;
  bool wordStart = true;
  for (const char c : prose) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || !std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(u)) : c;
    wordStart = false;
  }
  return name;
}

}  // namespace vexlor::testing
