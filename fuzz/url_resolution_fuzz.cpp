// Resolution of a SRC value: a base (up to the first NUL) and a reference (the rest). Whatever
// resolves is printable ASCII and reads back as itself: the href of an href is the same href.
// Where the quick reading of the common forms answers, the parser gives the same href, and
// where it says the href is the base's directory and the reference's end, it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url/url_parser.h"
#include "url/url_resolution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t split = bytes.find('\0');
  std::string_view base =
      split == std::string_view::npos ? std::string_view() : bytes.substr(0, split);
  std::string_view input = split == std::string_view::npos ? bytes : bytes.substr(split + 1);
  if (std::optional<vexlor::UrlRecord> record = vexlor::parseUrl(base, nullptr)) {
    const vexlor::UrlBase parsed(*record);
    if (std::optional<std::string> quick = parsed.resolveCommonForm(input)) {
      std::optional<vexlor::UrlRecord> full = vexlor::parseUrl(input, &*record);
      if (!full || full->serialize() != *quick) std::abort();
    }
    // Where the href is said to be the base's directory, "/" and the input's end, it is.
    size_t directoryBytes = 0;
    size_t from = 0;
    if (parsed.readsAsIs(input, directoryBytes, from)) {
      std::optional<vexlor::UrlRecord> full = vexlor::parseUrl(input, &*record);
      const std::string asIs =
          parsed.directory().substr(0, directoryBytes) + "/" + std::string(input.substr(from));
      if (!full || full->serialize() != asIs) std::abort();
    }
  }
  std::optional<std::string> href = vexlor::resolveUrl(input, base);
  if (!href) return 0;
  for (char c : *href) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) std::abort();
  }
  if (vexlor::resolveUrl(*href) != href) std::abort();
  return 0;
}
