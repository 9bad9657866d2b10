/*
 * Decides whether a crawler may fetch a path, from a robots.txt response. The response's status
 * picks the verdict: allow everything, refuse everything, or parse the body into groups of rules,
 * of which the policy keeps those that apply to the crawler's product token. Rule patterns and the
 * paths asked about go through the same normalization, so that different percent-encoded spellings
 * of one path compare equal. A query then runs the patterns over the path, and the longest
 * matching one decides.
 */
#include "url/robots.h"

namespace vexlor {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters alone, so the result does not depend on the locale; bytes above 0x7F must be
// identical.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Gives -1 for a character that is no hex digit, which callers test before they use the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void appendEncoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Finds `needle` in `text` from `from` on (Knuth-Morris-Pratt: each character of the text is
// looked at a bounded number of times, whatever the needle), and tells where it ends there.
bool findFrom(std::string_view text, size_t from, std::string_view needle, size_t& end,
              std::vector<size_t>& failure, size_t& steps) {
  // An empty piece, as left by "**" or a trailing "*", matches right where the search starts and
  // uses up nothing.
  if (needle.empty()) {
    end = from;
    return true;
  }
  // failure[i] is the length of the longest proper prefix of the needle that also ends at i:
  // "abab" gives 0, 0, 1, 2. After a mismatch the search falls back to that length instead of
  // moving back in the text. The vector is the caller's, so its storage is reused from piece to
  // piece.
  failure.assign(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = failure[k - 1], ++steps;
    if (needle[i] == needle[k]) ++k;
    failure[i] = k;
    ++steps;
  }
  for (size_t i = from, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = failure[k - 1], ++steps;
    if (text[i] == needle[k]) ++k;
    ++steps;
    if (k == needle.size()) {
      end = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

// The first rule whose inclusive range holds the status wins; a status in no range refuses
// everything.
RobotsVerdict robotsVerdictForStatus(int status) {
  for (const RobotsStatusRule& rule : kRobotsStatusRules) {
    if (status >= rule.first && status <= rule.last) return rule.verdict;
  }
  return RobotsVerdict::kDisallowAll;
}

// Takes the leading letters, "-" and "_", so "Some-Bot/2.1" gives "Some-Bot". A digit ends the
// token too, and the result is empty when the first character does not qualify.
std::string_view robotsProductToken(std::string_view userAgent) {
  size_t end = 0;
  while (end < userAgent.size() && isTokenChar(userAgent[end])) ++end;
  return userAgent.substr(0, end);
}

// Brings equivalent spellings to one form: "%7e" becomes "~", "%2f" becomes "%2F", and a raw byte
// 0xE9 becomes "%E9". A "%" without two hex digits after it stays as it is.
std::string robotsNormalizePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 &&
        hexValue(path[i + 2]) >= 0) {
      const auto decoded =
          static_cast<unsigned char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      // Only unreserved characters are decoded. An encoded "*" or "$" therefore stays "%2A" or
      // "%24" and cannot turn into a wildcard or an end anchor in a pattern.
      if (isUnreserved(decoded)) {
        out += static_cast<char>(decoded);
      } else {
        appendEncoded(out, decoded);
      }
      i += 2;
    } else if (c <= 0x20 || c >= 0x7F) {
      appendEncoded(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Matches from the start of the path; without a final "$" the rest of the path may be anything.
// Work is added to `steps`, which is not reset here, so one counter can run over several patterns.
bool robotsPatternMatches(std::string_view pattern, std::string_view path, size_t& steps) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  // The pieces between the stars: the first must begin the path; each later one is found
  // at its leftmost place after the one before (which leaves the most room for the rest);
  // with "$", the last must end the path.
  size_t star = pattern.find('*');
  std::string_view first = pattern.substr(0, star);
  steps += first.size();
  if (path.substr(0, first.size()) != first) return false;
  if (star == std::string_view::npos) return !anchored || path.size() == first.size();
  size_t at = first.size();
  std::vector<size_t> failure;
  std::string_view rest = pattern.substr(star + 1);
  while (true) {
    star = rest.find('*');
    const std::string_view piece = rest.substr(0, star);
    if (star == std::string_view::npos) {
      if (!anchored) {
        size_t end = 0;
        return findFrom(path, at, piece, end, failure, steps);
      }
      steps += piece.size();
      // The length check keeps the last piece from overlapping what is already matched: "/ab*b$"
      // does not match "/ab", since `at` is 3 and no character is left for the final "b".
      return path.size() - at >= piece.size() && path.ends_with(piece);
    }
    if (!findFrom(path, at, piece, at, failure, steps)) return false;
    rest = rest.substr(star + 1);
  }
}

RobotsPolicy RobotsPolicy::allowAll() { return RobotsPolicy(); }

RobotsPolicy RobotsPolicy::disallowAll() {
  RobotsPolicy policy;
  policy.disallowAll_ = true;
  return policy;
}

RobotsPolicy RobotsPolicy::forResponse(int status, std::string_view body,
                                       std::string_view productToken) {
  switch (robotsVerdictForStatus(status)) {
    case RobotsVerdict::kParseBody:
      return parse(body, productToken);
    case RobotsVerdict::kAllowAll:
      return allowAll();
    case RobotsVerdict::kDisallowAll:
      break;
  }
  return disallowAll();
}

// `productToken` must be the bare token, without a version, because it is compared whole with the
// token of each user-agent line. An empty one names no group.
RobotsPolicy RobotsPolicy::parse(std::string_view body, std::string_view productToken) {
  if (body.size() > kRobotsMaxBytes) {
    // A line the limit cuts is not taken: its rule could say less than the server meant.
    body = body.substr(0, kRobotsMaxBytes);
    const size_t lastBreak = body.find_last_of("\r\n");
    body = body.substr(0, lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
  }
  // A UTF-8 byte order mark would otherwise become part of the first record's name and hide a
  // user-agent line.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);

  struct Group {
    bool named = false;  // one of its user-agent lines names the crawler
    bool star = false;   // one of them is "*"
    std::vector<Rule> rules;
  };
  std::vector<Group> groups;
  bool afterUserAgent = false;  // the last line that counted was a user-agent line
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    // CR LF counts as one line break; a lone CR or LF also ends a line.
    if (end < body.size() && body[end] == '\r' && pos < body.size() && body[pos] == '\n') ++pos;
    const size_t comment = line.find('#');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a record: passed over
    const std::string_view name = trimBlanks(line.substr(0, colon));
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "user-agent")) {
      // Consecutive user-agent lines share one group, and a new group starts at the first such
      // line after an allow or disallow. Even a rule with an empty path ends the run, because the
      // flag is cleared before the rule is dropped.
      if (!afterUserAgent) groups.emplace_back();
      afterUserAgent = true;
      Group& group = groups.back();
      if (value.starts_with("*")) {
        group.star = true;
      } else {
        const std::string_view token = robotsProductToken(value);
        if (!token.empty() && equalsIgnoringCase(token, productToken)) group.named = true;
      }
    } else if (const bool allow = equalsIgnoringCase(name, "allow");
               allow || equalsIgnoringCase(name, "disallow")) {
      afterUserAgent = false;
      // A rule before any user-agent line belongs to no group; an empty path matches nothing.
      if (groups.empty() || value.empty()) continue;
      groups.back().rules.push_back({robotsNormalizePath(value), allow});
    }
    // Any other record (sitemap, crawl-delay, ...) is passed over and leaves the groups as
    // they are.
  }
  bool anyNamed = false;
  for (const Group& group : groups) anyNamed |= group.named;
  RobotsPolicy policy;
  for (Group& group : groups) {
    // Groups that name the crawler are merged and replace the "*" groups entirely. A named group
    // without rules thus allows everything, even when a "*" group disallows "/".
    if (anyNamed ? group.named : group.star) {
      for (Rule& rule : group.rules) policy.rules_.push_back(std::move(rule));
    }
  }
  return policy;
}

bool RobotsPolicy::allowed(std::string_view pathAndQuery) const {
  if (pathAndQuery.empty()) pathAndQuery = "/";
  // Tested before `disallowAll_`, so robots.txt itself stays fetchable under a policy that refuses
  // all else.
  if (pathAndQuery == "/robots.txt") return true;
  if (disallowAll_) return false;
  const std::string path = robotsNormalizePath(pathAndQuery);
  size_t steps = 0;
  const Rule* best = nullptr;
  for (const Rule& rule : rules_) {
    // Length is that of the normalized pattern, and allow wins a tie: with "Disallow: /a" and
    // "Allow: /a/b", "/a/b/c" is allowed and "/a/c" is not. Skipping rules that cannot win also
    // saves their matching.
    if (best != nullptr && (rule.pattern.size() < best->pattern.size() ||
                            (rule.pattern.size() == best->pattern.size() && best->allow))) {
      continue;  // it could not change the answer
    }
    if (robotsPatternMatches(rule.pattern, path, steps)) best = &rule;
  }
  // A path that no rule matches is allowed.
  return best == nullptr || best->allow;
}

}  // namespace vexlor
