// robots.txt: an arbitrary body parsed for a product token, and paths decided against it; and
// the matcher of one rule against a plain reference (every split of the path tried) on short
// patterns and paths, which must agree.
// Input: a byte that picks the product token, then the body; the body's last line (after its
// last LF) is also the path asked, and its first 12 and 24 bytes a pattern and a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/robots.h"

namespace {

// Whether `pattern` (with "*" for any run and a final "$" for the end) matches a prefix of
// `path`, by trying every place a star could end: exponential, for short inputs only.
bool referenceMatches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return true;
  if (pattern == "$") return path.empty();
  if (pattern[0] == '*') {
    for (size_t skip = 0; skip <= path.size(); ++skip) {
      if (referenceMatches(pattern.substr(1), path.substr(skip))) return true;
    }
    return false;
  }
  return !path.empty() && path[0] == pattern[0] &&
         referenceMatches(pattern.substr(1), path.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kTokens[] = {"vexbot", "*", "Mozilla", ""};
  const std::string_view token = kTokens[data[0] % 4];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const vexlor::RobotsPolicy policy = vexlor::RobotsPolicy::parse(body, token);
  const size_t lastBreak = body.rfind('\n');
  const std::string_view path = lastBreak == std::string_view::npos ? body : body.substr(lastBreak + 1);
  (void)policy.allowed(path);
  (void)policy.allowed("/");
  if (!policy.allowed("/robots.txt")) std::abort();
  if (!vexlor::RobotsPolicy::parse(body, token).allowed(path) != !policy.allowed(path)) std::abort();

  // The matcher against the reference. A "$" counts as the end only as the pattern's last
  // character; the reference reads it so too when the pattern holds no other.
  std::string pattern(body.substr(0, 12));
  const std::string subject(body.substr(12, 24));
  const size_t dollar = pattern.find('$');
  if (dollar != std::string::npos && dollar + 1 != pattern.size()) pattern.erase(dollar);
  size_t steps = 0;
  if (vexlor::robotsPatternMatches(pattern, subject, steps) != referenceMatches(pattern, subject)) {
    std::abort();
  }
  return 0;
}
