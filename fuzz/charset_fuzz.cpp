// Body to text: a Content-Type value (the first line) and a body (the rest), through the
// charset choice and the decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string_view contentType = input.substr(0, lineEnd);
  const std::string_view body = lineEnd == std::string_view::npos ? "" : input.substr(lineEnd + 1);
  const std::string charset = vexlor::chooseCharset(
      contentType.empty() ? std::nullopt : std::optional<std::string_view>(contentType), body);
  const std::u16string text = vexlor::decodeBody(body, charset);
  // No charset, and the byte-per-character fallback, give one character per byte.
  if (charset.empty() && text.size() != body.size()) std::abort();
  // Whatever the charset, no decoder makes more than a few units of one byte.
  if (text.size() > 4 * body.size() + 16) std::abort();
  return 0;
}
