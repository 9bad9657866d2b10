// The cookies of one fetch. A cookie goes only where RFC 6265 sends it: host-only cookies to
// their host, Domain cookies to that domain and its subdomains, on matching paths, never once
// expired, and never when Secure (the client has no TLS).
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
// together are longer is refused; past the counts the oldest cookie (of that domain, or of
// all) goes to make room for a new one. They bound what a fetch's redirects can make the jar
// hold and the Cookie header carry.
inline constexpr size_t kMaxCookieSize = 4096;
inline constexpr size_t kMaxCookiesPerDomain = 50;
inline constexpr size_t kMaxCookies = 3000;

class CookieJar {
 public:
  // Stores the cookie of one Set-Cookie value that a response to `host` (lower case, as
  // resolved) for `requestPath` carried; `now` in seconds since 1970. A cookie whose Domain
  // the host does not match, whose name or value holds a control character, or that is over
  // kMaxCookieSize is refused; one already expired removes a stored cookie of the same name,
  // domain and path. A cookie that replaces one of the same name, domain and path keeps its
  // age.
  void store(std::string_view setCookie, std::string_view host, std::string_view requestPath,
             int64_t now);
  // The Cookie header's value for a request, "name=value" pairs joined by "; ", longer paths
  // first; empty when no cookie applies.
  std::string cookieHeader(std::string_view host, std::string_view requestPath, int64_t now) const;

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
  void remove(Entry entry);

  std::map<Key, Cookie> cookies_;
  // The same cookies by age, oldest first: all of them, and those of each domain.
  std::map<uint64_t, Entry> byCreation_;
  std::map<std::string, std::set<uint64_t>> creationsByDomain_;
  uint64_t nextCreation_ = 0;
};

// RFC 6265 section 5.1.1: a cookie date to seconds since 1970; false when it is not one.
bool parseCookieDate(std::string_view text, int64_t& seconds);

}  // namespace vexlor
