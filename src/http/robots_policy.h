// What an origin's robots.txt lets a crawl fetch: made once per origin from the answer to its
// /robots.txt, then asked for every page of the origin that the crawl finds.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace vexlor {

// The most bytes of a robots.txt that are read; what follows is not looked at.
inline constexpr size_t kRobotsBodyBound = 500 * 1024;

class RobotsPolicy {
 public:
  virtual ~RobotsPolicy() = default;
  // Whether the page at `pathAndQuery` ("/a/b?x=1", percent-encoded as the address holds it)
  // may be fetched.
  virtual bool allowed(std::string_view pathAndQuery) const = 0;
};

// The policy of an origin from the answer to its /robots.txt: `status` none when no answer came
// (the server was unreachable), else the last status received, with its body (at most
// kRobotsBodyBound bytes) when that is a 2xx. A 4xx (and any other answer without rules) allows
// everything; a 5xx, or no answer, allows nothing. `userAgent` is the User-Agent of the run's
// requests, whose product token picks the group of rules.
std::unique_ptr<const RobotsPolicy> robotsPolicyOf(std::optional<int> status, std::string_view body,
                                                   std::string_view userAgent);

// The product token of a User-Agent: its text up to the first "/" or blank ("Mozilla" of
// "Mozilla/3.0 (compatible; Indy Library)").
std::string_view productToken(std::string_view userAgent);

}  // namespace vexlor
