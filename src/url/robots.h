// robots.txt (RFC 9309) as a policy over one origin's paths: a body parsed for one crawler's
// product token, and the answer for a path. The crawl fetches /robots.txt once per origin,
// turns the outcome into a policy with robotsPolicyFor, and asks allowed() of every page it
// found there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// The most of a robots.txt body that is read (500 KiB); the rest is left unread, and a line
// that the limit cuts is not taken.
inline constexpr size_t kRobotsMaxBytes = 500 * 1024;
// The most of a robots.txt the crawl fetches before it reads its first kRobotsMaxBytes; a
// longer one counts as a file that could not be read.
inline constexpr size_t kRobotsMaxFetched = 16 * 1024 * 1024;

// What the outcome of the fetch of /robots.txt means for the origin's paths.
enum class RobotsVerdict {
  kParseBody,    // the body holds the rules
  kAllowAll,     // no robots.txt: everything may be fetched
  kDisallowAll,  // the server could not say: nothing may be fetched in this run
};

// The status rules, by ranges of the final response's status code (redirects followed, at
// most five, before this); a code in no range counts as unreachable.
struct RobotsStatusRule {
  int first;
  int last;
  RobotsVerdict verdict;
};
inline constexpr RobotsStatusRule kRobotsStatusRules[] = {
    {200, 299, RobotsVerdict::kParseBody},
    // Unavailable: 4xx, 429 among them (RFC 9309, 2.3.1.3), and a redirect chain that did not
    // end within five hops (2.3.1.2).
    {300, 499, RobotsVerdict::kAllowAll},
    // Unreachable: a server error (2.3.1.4).
    {500, 599, RobotsVerdict::kDisallowAll},
};
// The verdict of a response's status code.
RobotsVerdict robotsVerdictForStatus(int status);

// The product token a User-Agent value begins with, as robots.txt groups name crawlers: its
// leading run of letters, "-" and "_" ("Mozilla/3.0 (compatible; ...)" gives "Mozilla").
std::string_view robotsProductToken(std::string_view userAgent);

class RobotsPolicy {
 public:
  static RobotsPolicy allowAll();
  static RobotsPolicy disallowAll();
  // The rules that `body` gives the crawler named `productToken` (compared without regard to
  // ASCII case): those of every group that names it, or when none does, those of every group
  // of "*"; none at all allows everything. At most kRobotsMaxBytes of the body are read.
  static RobotsPolicy parse(std::string_view body, std::string_view productToken);
  // The policy of a fetch of /robots.txt that ended with `status` and `body`.
  static RobotsPolicy forResponse(int status, std::string_view body, std::string_view productToken);
  // The policy when no response came (the connection failed, the fetch timed out).
  static RobotsPolicy unreachable() { return disallowAll(); }

  // Whether the path (with its query, "?..." after it, as the request target has them) may be
  // fetched: the rule whose path is longest among those that match decides, Allow winning a
  // tie; no matching rule allows. "/robots.txt" is always allowed. Each rule's match takes
  // time linear in its path and this one, whatever stars it holds (no backtracking).
  bool allowed(std::string_view pathAndQuery) const;

  // The rules that apply, as read (for tests and diagnostics).
  size_t ruleCount() const { return rules_.size(); }

 private:
  struct Rule {
    std::string pattern;  // percent-encoding normalised; "*" any run, a final "$" the end
    bool allow;
  };
  std::vector<Rule> rules_;
  bool disallowAll_ = false;
};

// Exposed for the growth check: whether `pattern` (normalised, with "*" and a final "$")
// matches the start of `path` (normalised), adding the characters it looked at to `steps`.
bool robotsPatternMatches(std::string_view pattern, std::string_view path, size_t& steps);
// Both sides of a comparison in one form: "%XX" of an unreserved character (letters, digits,
// "-", ".", "_", "~") decoded, other "%XX" with upper-case digits, and bytes that cannot stand
// in a URI (controls, space, non-ASCII) percent-encoded.
std::string robotsNormalizePath(std::string_view path);

}  // namespace vexlor
