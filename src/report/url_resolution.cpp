#include "report/url_resolution.h"

namespace vexlor {

std::optional<std::string> resolveUrl(std::string_view input, std::string_view base) {
  // Placeholder until the parser lands: nothing resolves yet.
  (void)input;
  (void)base;
  return std::nullopt;
}

}  // namespace vexlor
