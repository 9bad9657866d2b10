/*
 * Turns Set-Cookie lines into stored cookies and picks those that go back with a request. The free
 * helpers judge domains, paths and dates; `store` runs a line through them and drops it without
 * report when a rule fails. Accepted cookies live in `cookies_`, keyed by name, domain and path,
 * while `byCreation_`, `byExpiry_`, `ages_` and `agesByDomain_` index the same entries for expiry
 * and eviction. `insert` and `remove` keep these five in step, so the other methods change the jar
 * through them. `cookieHeader` reads `cookies_` alone and changes nothing.
 */
#include "http/cookies.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "base/text.h"

namespace vexlor {
namespace {

// The copy gives `inet_pton` the terminating NUL it needs, and 16 bytes hold the larger of the two
// address forms, IPv6.
bool isIpAddress(std::string_view host) {
  const std::string text(host);
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Bytes are compared as they stand, so both names must come in the same letter case; `store`
// lowers the Domain attribute but not the host.
bool domainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !isIpAddress(host);
}

// Whether `domain` is a public suffix ("com", "co.uk", "github.io") by the list built into
// libpsl, which reads no file; a name under no listed suffix is one by its last label alone, as
// the list's "*" rule has it.
bool isPublicSuffix(std::string_view domain) {
  const psl_ctx_t* list = psl_builtin();
  // Without a built-in list, just names with no dot, such as "com", count as public suffixes.
  if (list == nullptr) return domain.find('.') == std::string_view::npos;
  return psl_is_public_suffix2(list, std::string(domain).c_str(), PSL_TYPE_ANY) != 0;
}

// "/docs" covers "/docs" and "/docs/a" but not "/docsearch". The index in the last line is in
// range because a path that starts with `cookiePath` and differs from it must be longer.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// Cuts the path before its last slash: "/a/b" gives "/a", "/a/" gives "/a", and "/a" gives "/".
std::string defaultPath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const size_t lastSlash = requestPath.rfind('/');
  if (lastSlash == 0) return "/";
  return std::string(requestPath.substr(0, lastSlash));
}

bool holdsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Through a signed char, bytes from 0x80 up would be negative and count as controls.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// The colon (0x3A) is left out, so "08:49:37" stays one token, while "06-Nov-94" falls into three.
bool isDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `maxDigits` digits at the start of `token`; at least `minDigits`. What follows
// must not be a digit.
std::optional<int> leadingNumber(std::string_view& token, size_t minDigits, size_t maxDigits) {
  size_t count = 0;
  int value = 0;
  while (count < token.size() && isDigit(token[count])) {
    // Reached when one more digit follows the permitted ones, so "1994" is no two-digit number.
    // The limit, at most 4 in the calls here, also keeps `value` from overflowing.
    if (count == maxDigits) return std::nullopt;
    value = value * 10 + (token[count] - '0');
    ++count;
  }
  if (count < minDigits) return std::nullopt;
  // The token is shortened on success alone; after a failure it is as it was.
  token.remove_prefix(count);
  return value;
}

}  // namespace

// Each token goes to the first field still unset that accepts it, tried in the order time, day,
// month, year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" fits none, "06" becomes the day, "Nov"
// the month, and "1994" is too long for an hour or a day and so becomes the year. `seconds` is
// written only when the result is true.
bool parseCookieDate(std::string_view text, int64_t& seconds) {
  std::optional<int> hour, minute, second, day, month, year;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t end = i;
    while (end < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    // Delimiters at the end of the text leave an empty token.
    if (token.empty()) continue;
    if (!hour) {
      // Work on a copy, so that a token which fails as a time reaches the later fields whole.
      std::string_view rest = token;
      auto h = leadingNumber(rest, 1, 2);
      if (h && !rest.empty() && rest.front() == ':') {
        rest.remove_prefix(1);
        auto m = leadingNumber(rest, 1, 2);
        if (m && !rest.empty() && rest.front() == ':') {
          rest.remove_prefix(1);
          auto s = leadingNumber(rest, 1, 2);
          if (s) {
            hour = h;
            minute = m;
            second = s;
            continue;
          }
        }
      }
    }
    if (!day) {
      std::string_view rest = token;
      if (auto d = leadingNumber(rest, 1, 2)) {
        day = d;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
      // Three letters decide, so "November" counts as "nov".
      const std::string prefix = lowerAscii(token.substr(0, 3));
      bool found = false;
      for (int m = 0; m < 12; ++m) {
        if (prefix == kMonths[m]) {
          month = m + 1;
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    if (!year) {
      std::string_view rest = token;
      if (auto y = leadingNumber(rest, 2, 4)) year = y;
    }
  }
  // Minute and second are set together with the hour, so testing the hour covers them.
  if (!hour || !day || !month || !year) return false;
  int y = *year;
  // Two-digit years: 94 becomes 1994 and 25 becomes 2025. A three-digit year stays as it is and
  // fails the 1601 limit below.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return false;
  }
  std::tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // `timegm` reads the parts as UTC, whatever the local time zone; `mktime` would shift the
  // result.
  seconds = static_cast<int64_t>(timegm(&parts));
  return true;
}

// `now` must be in seconds since the Unix epoch, the scale of `parseCookieDate`. The checks that
// can reject the line come before the first change to the stored cookies, save for the eviction
// limits at the end.
void CookieJar::store(std::string_view setCookie, std::string_view host,
                      std::string_view requestPath, int64_t now, bool secureChannel) {
  const size_t semicolon = setCookie.find(';');
  const std::string_view pair = setCookie.substr(0, semicolon);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(trimBlanks(pair.substr(0, equals)));
  cookie.value = std::string(trimBlanks(pair.substr(equals + 1)));
  if (cookie.name.empty() || holdsControl(cookie.name) || holdsControl(cookie.value)) return;
  if (cookie.name.size() + cookie.value.size() > kMaxCookieSize) return;

  std::optional<int64_t> expires;
  std::optional<int64_t> maxAge;
  std::string domain;
  std::optional<std::string> path;
  std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view() : setCookie.substr(semicolon + 1);
  // When an attribute is repeated, the last usable one wins; a malformed Expires or Max-Age leaves
  // an earlier value in place.
  while (!attributes.empty()) {
    const size_t next = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    const size_t eq = attribute.find('=');
    const std::string name = lowerAscii(trimBlanks(attribute.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : trimBlanks(attribute.substr(eq + 1));
    if (name == "expires") {
      int64_t when = 0;
      if (parseCookieDate(value, when)) expires = when;
    } else if (name == "max-age") {
      if (value.empty() || !(isDigit(value[0]) || value[0] == '-')) continue;
      const std::string_view digits = value[0] == '-' ? value.substr(1) : value;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) continue;
      int64_t delta = 0;
      for (char c : digits) {
        // Capping at every digit keeps the product far below the 64-bit limit however long the
        // number is.
        delta = std::min<int64_t>(delta * 10 + (c - '0'), int64_t{1} << 40);
      }
      // Zero or a negative age becomes the smallest time, which is past for any `now`, so the
      // cookie deletes its stored namesake below.
      maxAge = value[0] == '-' || delta == 0 ? std::numeric_limits<int64_t>::min() : now + delta;
    } else if (name == "domain") {
      if (value.empty()) continue;
      std::string_view d = value;
      if (d.front() == '.') d.remove_prefix(1);
      domain = lowerAscii(d);
    } else if (name == "path") {
      path =
          (value.empty() || value.front() != '/') ? defaultPath(requestPath) : std::string(value);
    } else if (name == "secure") {
      cookie.secure = true;
    }
  }

  // Max-Age beats Expires, in whichever order they came.
  if (maxAge) {
    cookie.persistent = true;
    cookie.expiry = *maxAge;
  } else if (expires) {
    cookie.persistent = true;
    cookie.expiry = *expires;
  }
  if (!domain.empty() && isPublicSuffix(domain)) {
    // A public suffix is no site's own: a cookie for it would reach every site beneath it. A
    // host that is itself one keeps the cookie to itself.
    if (domain != host) return;
    domain.clear();
  }
  if (!domain.empty()) {
    // Host "a.example.com" may set a cookie for "example.com" but not for "b.example.com".
    if (!domainMatches(host, domain)) return;
    cookie.hostOnly = false;
    cookie.domain = domain;
  } else {
    cookie.hostOnly = true;
    cookie.domain = std::string(host);
  }
  cookie.path = path ? *path : defaultPath(requestPath);
  if (cookie.secure && !secureChannel) return;
  // `holdsSecure_` merely saves the scan: `remove` does not clear it, so it may outlast the last
  // secure cookie.
  if (!secureChannel && holdsSecure_) {
    // Plain http may not overwrite or shadow what a TLS response set.
    for (const auto& [storedKey, stored] : cookies_) {
      // Domains are compared both ways, paths one way: a stored secure cookie at "/login" blocks a
      // namesake for "/login/x" but not one for "/".
      if (stored.secure && stored.name == cookie.name &&
          (domainMatches(stored.domain, cookie.domain) ||
           domainMatches(cookie.domain, stored.domain)) &&
          pathMatches(cookie.path, stored.path)) {
        return;
      }
    }
  }

  holdsSecure_ = holdsSecure_ || cookie.secure;
  // Expired cookies are the first to go, and no reason to push out another.
  removeExpired(now);
  // Looked up after the purge, which could have erased the entry under the iterator.
  Key key{cookie.name, cookie.domain, cookie.path};
  const auto existing = cookies_.find(key);
  if (cookie.persistent && cookie.expiry <= now) {
    if (existing != cookies_.end()) remove(existing);
    return;
  }
  // A replacement keeps its creation number, and so its place in the header order and in eviction.
  // Removing and inserting anew moves it to the right indexes when its expiry or secure flag
  // changed. The number is read first because `remove` ends the entry.
  if (existing != cookies_.end()) {
    cookie.creation = existing->second.creation;
    remove(existing);
    insert(std::move(key), std::move(cookie));
    return;
  }
  // The domain's limit comes first: an eviction there also lowers the total, so the check below
  // need not evict a second cookie.
  const auto sameDomain = agesByDomain_.find(cookie.domain);
  if (sameDomain != agesByDomain_.end() && sameDomain->second.size() >= kMaxCookiesPerDomain &&
      !evictOldest(sameDomain->second, secureChannel)) {
    return;
  }
  if (ages_.size() >= kMaxCookies && !evictOldest(ages_, secureChannel)) return;
  cookie.creation = nextCreation_++;
  insert(std::move(key), std::move(cookie));
}

// The key must not be in the jar yet: `emplace` would keep the old cookie. `byCreation_` holds on
// to the entry, so it must stay valid while other cookies come and go.
void CookieJar::insert(Key key, Cookie cookie) {
  const Entry entry = cookies_.emplace(std::move(key), std::move(cookie)).first;
  const Cookie& stored = entry->second;
  byCreation_.emplace(stored.creation, entry);
  Ages& domainAges = agesByDomain_[stored.domain];
  (stored.secure ? ages_.secure : ages_.plain).insert(stored.creation);
  (stored.secure ? domainAges.secure : domainAges.plain).insert(stored.creation);
  if (stored.persistent) byExpiry_.emplace(stored.expiry, stored.creation);
}

void CookieJar::remove(Entry entry) {
  const Cookie& cookie = entry->second;
  const auto domain = agesByDomain_.find(cookie.domain);
  (cookie.secure ? domain->second.secure : domain->second.plain).erase(cookie.creation);
  // Dropping the empty record keeps `agesByDomain_` to domains that still have cookies.
  if (domain->second.size() == 0) agesByDomain_.erase(domain);
  (cookie.secure ? ages_.secure : ages_.plain).erase(cookie.creation);
  if (cookie.persistent) {
    // Cookies can share an expiry, so the creation number tells which one to erase.
    auto [at, end] = byExpiry_.equal_range(cookie.expiry);
    while (at != end && at->second != cookie.creation) ++at;
    if (at != end) byExpiry_.erase(at);
  }
  byCreation_.erase(cookie.creation);
  // Last, because `cookie` refers into this entry and the steps above read it.
  cookies_.erase(entry);
}

void CookieJar::removeExpired(int64_t now) {
  // An expiry equal to `now` counts as past, as in `store` and `cookieHeader`. The loop ends
  // because `remove` also takes the front element out of `byExpiry_`.
  while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) {
    remove(byCreation_.at(byExpiry_.begin()->second));
  }
}

// Plain cookies go before secure ones, even older ones: with plain {5, 9} and secure {2}, number 5
// goes. When just secure cookies are left and `mayEvictSecure` is false, nothing goes and the
// caller gives up the new cookie.
bool CookieJar::evictOldest(const Ages& ages, bool mayEvictSecure) {
  uint64_t creation = 0;
  if (!ages.plain.empty()) {
    creation = *ages.plain.begin();
  } else if (mayEvictSecure && !ages.secure.empty()) {
    creation = *ages.secure.begin();
  } else {
    return false;
  }
  remove(byCreation_.at(creation));  // `ages` may be gone from here on
  return true;
}

std::string CookieJar::cookieHeader(std::string_view host, std::string_view requestPath,
                                    int64_t now, bool secureChannel) const {
  std::vector<const Cookie*> chosen;
  for (const auto& [key, cookie] : cookies_) {
    if (cookie.secure && !secureChannel) continue;
    // Expired cookies may still be stored, since the purge runs in `store`.
    if (cookie.persistent && cookie.expiry <= now) continue;
    if (cookie.hostOnly ? host != cookie.domain : !domainMatches(host, cookie.domain)) continue;
    if (!pathMatches(requestPath, cookie.path)) continue;
    chosen.push_back(&cookie);
  }
  // Longer paths come first, so a cookie for "/docs" precedes one for "/"; equal lengths go by
  // age, oldest first.
  std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  std::string header;
  for (const Cookie* cookie : chosen) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

}  // namespace vexlor
