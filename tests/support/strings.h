// String helpers the tests share.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace vexlor::testing {

// `text` with every occurrence of `from` replaced by `to`, left to right; a replacement is not
// searched again.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// JSON lines with the number of each `member` as `placeholder`, for values a run's timing
// decides.
inline std::string numbersAsPlaceholder(std::string lines, const std::string& member,
                                        const std::string& placeholder) {
  const std::string key = "\"" + member + "\":";
  for (size_t at = lines.find(key); at != std::string::npos; at = lines.find(key, at + 1)) {
    const size_t begin = at + key.size();
    size_t end = begin;
    while (end < lines.size() && std::isdigit(static_cast<unsigned char>(lines[end]))) ++end;
    lines.replace(begin, end - begin, placeholder);
  }
  return lines;
}

// The same for "elapsed_ms", as "{ms}".
inline std::string elapsedAsPlaceholder(std::string lines) {
  return numbersAsPlaceholder(std::move(lines), "elapsed_ms", "{ms}");
}

// `piece` written `times` times over.
inline std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Header field lines ("X:xxx" CR LF, each within the line limit) of exactly `size` bytes in
// all; `size` is 0 or at least 4.
inline std::string fieldLinesOfSize(size_t size) {
  std::string out;
  while (size > 0) {
    const size_t line = size <= 1000 ? size : (size - 1000 >= 4 ? 1000 : size - 4);
    out += "X:" + std::string(line - 4, 'x') + "\r\n";
    size -= line;
  }
  return out;
}

// An HTTP/1.1 200 response with a length, the page `body` in UTF-8.
inline std::string utf8Page(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The length in UTF-16 units of UTF-8 text.
inline size_t utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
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
