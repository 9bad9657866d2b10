#include "url/url_resolution.h"

#include "base/text.h"
#include "url/url_parser.h"

namespace vexlor {

namespace {

// Invalid UTF-8 read as the WHATWG decoder reads it: each maximal invalid sequence is U+FFFD.
std::string validUtf8(std::string_view bytes) { return utf16ToUtf8(utf8ToUtf16(bytes)); }

}  // namespace

std::optional<std::string> resolveUrl(std::string_view input, std::string_view base) {
  std::optional<UrlRecord> baseRecord;
  if (!base.empty()) {
    baseRecord = parseUrl(validUtf8(base), nullptr);
    if (!baseRecord) {
      // Only a reference that is an address by itself can still resolve.
      std::optional<UrlRecord> absolute = parseUrl(validUtf8(input), nullptr);
      if (!absolute) return std::nullopt;
      return absolute->serialize();
    }
  }
  std::optional<UrlRecord> url = parseUrl(validUtf8(input), baseRecord ? &*baseRecord : nullptr);
  if (!url) return std::nullopt;
  return url->serialize();
}

}  // namespace vexlor
