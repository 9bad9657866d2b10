// The address reader and the resolution of a Location: a target and a location (split at the
// first NUL). Whatever is read goes out as request text that cannot split a request, and each
// host in the one form that reading it again keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/failures.h"
#include "http/uri.h"

namespace {

void checkWireText(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) std::abort();
  }
}

void checkUri(const vexlor::Uri& uri) {
  checkWireText(uri.requestTarget());
  checkWireText(uri.hostHeader());
  if (uri.requestTarget().empty() || uri.requestTarget()[0] != '/') std::abort();
  // A host is read into one form: read again, it stays as it is.
  if (!uri.ipv6Literal && vexlor::parseUri("http://" + uri.host + "/").host != uri.host) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view target = input.substr(0, nul);
  const std::string_view location = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  try {
    const vexlor::Uri base = vexlor::parseUri(target);
    checkUri(base);
    const std::string next = vexlor::resolveLocation(base, location);
    checkUri(vexlor::parseUri(next));
  } catch (const vexlor::Exception&) {
    // An unusable target or location fails with a named kind.
  }
  return 0;
}
