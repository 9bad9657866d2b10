// robots.txt: an arbitrary body parsed for a product token, and paths decided against it; and
// the matcher of one rule against a plain reference (a table of every prefix of the pattern
// against every prefix of the path) on short patterns and paths, which must agree.
// Input: a byte that picks the product token, then the body; the body's last line (after its
// last LF) is also the path asked, and its first 12 bytes and the 24 after them a pattern and
// a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/robots.h"

namespace {

// Whether `pattern` (with "*" for any run and a final "$" for the end) matches a prefix of
// `path`, by the table of every pattern prefix against every path prefix.
bool referenceMatches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  // can[j]: the pattern's first i characters match the path's first j.
  std::vector<bool> can(path.size() + 1, false);
  can[0] = true;
  for (const char p : pattern) {
    std::vector<bool> next(path.size() + 1, false);
    for (size_t j = 0; j <= path.size(); ++j) {
      if (p == '*') {
        next[j] = can[j] || (j > 0 && next[j - 1]);
      } else {
        next[j] = j > 0 && can[j - 1] && path[j - 1] == p;
      }
    }
    can = std::move(next);
  }
  if (anchored) return can[path.size()];
  for (const bool c : can) {
    if (c) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kTokens[] = {"vexbot", "*", "Mozilla", ""};
  const std::string_view token = kTokens[data[0] % 4];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const vexlor::RobotsPolicy policy = vexlor::RobotsPolicy::parse(body, token);
  const size_t lastBreak = body.rfind('\n');
  const std::string_view path =
      lastBreak == std::string_view::npos ? body : body.substr(lastBreak + 1);
  (void)policy.allowed(path);
  (void)policy.allowed("/");
  if (!policy.allowed("/robots.txt")) std::abort();
  if (!vexlor::RobotsPolicy::parse(body, token).allowed(path) != !policy.allowed(path))
    std::abort();

  // The matcher against the reference. A "$" counts as the end only as the pattern's last
  // character; the reference reads it so too when the pattern holds no other.
  std::string pattern(body.substr(0, 12));
  const std::string subject(body.substr(pattern.size(), 24));
  const size_t dollar = pattern.find('$');
  if (dollar != std::string::npos && dollar + 1 != pattern.size()) pattern.erase(dollar);
  size_t steps = 0;
  if (vexlor::robotsPatternMatches(pattern, subject, steps) != referenceMatches(pattern, subject)) {
    std::abort();
  }
  return 0;
}
