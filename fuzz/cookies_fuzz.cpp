// The cookie jar: Set-Cookie values (one per line) from a host chosen by the first byte, then
// the Cookie header for several hosts and paths. Nothing sent may hold a control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kHosts[] = {"www.example.com", "example.com", "127.0.0.1",
                                                "a.b.example.com"};
  const std::string_view host = kHosts[data[0] % 4];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  vexlor::CookieJar jar;
  const int64_t now = 1800000000;
  while (!input.empty()) {
    const size_t lineEnd = input.find('\n');
    jar.store(input.substr(0, lineEnd), host, "/dir/page", now);
    if (lineEnd == std::string_view::npos) break;
    input.remove_prefix(lineEnd + 1);
  }
  for (std::string_view to : kHosts) {
    for (std::string_view path : {"/", "/dir/page", "/other"}) {
      for (char c : jar.cookieHeader(to, path, now)) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) std::abort();
      }
    }
  }
  return 0;
}
