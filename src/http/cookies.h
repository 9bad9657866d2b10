// The cookies of one fetch. A cookie goes only where RFC 6265 sends it: host-only cookies to
// their host, Domain cookies to that domain and its subdomains, on matching paths, never once
// expired, and Secure ones only over TLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace vexlor {

// The jar's limits, of the kind RFC 6265 section 6.1 names: a cookie whose name and value
// together are longer is refused; past the counts a cookie (of that domain, or of all) goes to
// make room for a new one, in the order of RFC 6265bis section 5.7: expired cookies first, then
// the oldest one that is not Secure, then the oldest Secure one, but only to make room for a
// cookie that came over TLS. They bound what a fetch's redirects can make the jar hold and the
// Cookie header carry.
inline constexpr size_t kMaxCookieSize = 4096;
inline constexpr size_t kMaxCookiesPerDomain = 50;
inline constexpr size_t kMaxCookies = 3000;

class CookieJar {
 public:
  // Stores the cookie of one Set-Cookie value that a response to `host` (lower case, as
  // resolved) for `requestPath` carried; `now` in seconds since 1970. A cookie whose Domain
  // the host does not match or is a public suffix (by the public suffix list built into libpsl),
  // whose name or value holds a control character, or that is over kMaxCookieSize is refused;
  // a Domain equal to a host that is itself a public suffix makes a host-only cookie. One
  // already expired removes a stored cookie of the same name, domain and path. A cookie that
  // replaces one of the same name, domain and path keeps its age.
  // `secureChannel` tells that the response came over TLS: only such a response may set a
  // Secure cookie, shadow a Secure cookie by one of the same name on a matching domain and
  // path, or push a Secure cookie out of the jar; a cookie from plain http that only that
  // would make room for is refused.
  void store(std::string_view setCookie, std::string_view host, std::string_view requestPath,
             int64_t now, bool secureChannel = false);
  // The Cookie header's value for a request, "name=value" pairs joined by "; ", longer paths
  // first; empty when no cookie applies. Secure cookies go only on a `secureChannel`.
  std::string cookieHeader(std::string_view host, std::string_view requestPath, int64_t now,
                           bool secureChannel = false) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    bool persistent = false;
    int64_t expiry = 0;
    uint64_t creation = 0;
  };
  using Key = std::tuple<std::string, std::string, std::string>;  // name, domain, path
  using Entry = std::map<Key, Cookie>::iterator;
  // Creation numbers, oldest first, of the cookies that are not Secure and of those that are.
  struct Ages {
    std::set<uint64_t> plain;
    std::set<uint64_t> secure;
    size_t size() const { return plain.size() + secure.size(); }
  };
  void insert(Key key, Cookie cookie);
  void remove(Entry entry);
  void removeExpired(int64_t now);
  // Removes the oldest cookie of `ages` that is not Secure, else (only when `mayEvictSecure`)
  // the oldest Secure one; false when none may go.
  bool evictOldest(const Ages& ages, bool mayEvictSecure);

  std::map<Key, Cookie> cookies_;
  // The same cookies by age: all of them, and those of each domain.
  std::map<uint64_t, Entry> byCreation_;
  Ages ages_;
  std::map<std::string, Ages> agesByDomain_;
  // The persistent cookies by expiry, soonest first.
  std::multimap<int64_t, uint64_t> byExpiry_;
  uint64_t nextCreation_ = 0;
  bool holdsSecure_ = false;  // whether a Secure cookie was ever stored
};

// RFC 6265 section 5.1.1: a cookie date to seconds since 1970; false when it is not one.
bool parseCookieDate(std::string_view text, int64_t& seconds);

}  // namespace vexlor
