/*
 * Drives a cookie jar from outside: Set-Cookie values go in with a host, a path and a time, and
 * the Cookie header that comes out for a host and path is compared whole, so a missing, extra or
 * misplaced cookie fails the test. Date parsing is the exception and is called directly. Time is
 * passed in as a number, so results do not depend on the clock. Each test or table case has a jar
 * of its own. The order of stores matters, because replacement, the order of the header and the
 * choice of what to drop follow from it.
 */
#include "http/cookies.h"

#include <gtest/gtest.h>

namespace vexlor {
namespace {

// The 1970 and 2100 Expires dates in the tables lie on either side of this moment, so moving it
// past 2100 would turn the future case into an expired one.
constexpr int64_t kNow = 1800000000;  // 2027-01-15

// One case: the values are stored in the order listed into a fresh jar, then one header is asked
// for at the same second. An empty `expected` means that no cookie matches.
struct SetThenSend {
  const char* name;
  std::vector<const char*> setCookies;  // received from host "www.example.com" for "/dir/page"
  const char* host;
  const char* path;
  const char* expected;
};

// A refused attribute can cost the whole cookie or just itself. A foreign Domain drops the cookie,
// while an unreadable Expires or a Path without a leading slash is ignored and the cookie stays,
// with the default path in the latter case.
TEST(CookieJarTest, SendsCookiesOnlyWhereTheyBelong) {
  // A cookie set from "/dir/page" without a Path gets "/dir": it goes to "/dir" and "/dir/x", but
  // not to "/" or "/dirt". In the "longer paths first" case b and c both have "/dir" and keep
  // their store order, and a, with "/", comes last although it was stored first.
  const SetThenSend cases[] = {
      {"host-only to the same host", {"a=1"}, "www.example.com", "/dir/x", "a=1"},
      {"host-only not to a subdomain", {"a=1"}, "sub.www.example.com", "/dir/x", ""},
      {"host-only not to the parent", {"a=1"}, "example.com", "/dir/x", ""},
      {"host-only not to another host", {"a=1"}, "other.org", "/dir/x", ""},
      {"host comparison is exact", {"a=1"}, "www.example.co", "/dir/x", ""},
      {"Domain to the domain", {"a=1; Domain=example.com"}, "example.com", "/dir", "a=1"},
      {"Domain to a subdomain", {"a=1; Domain=.Example.COM"}, "x.example.com", "/dir", "a=1"},
      {"Domain not to a look-alike", {"a=1; Domain=example.com"}, "badexample.com", "/dir", ""},
      {"foreign Domain refused", {"a=1; Domain=other.org"}, "other.org", "/dir", ""},
      {"top-level Domain refused", {"a=1; Domain=com"}, "other.com", "/dir", ""},
      {"subdomain Domain refused",
       {"a=1; Domain=deeper.www.example.com"},
       "deeper.www.example.com",
       "/dir",
       ""},
      {"default path is the directory", {"a=1"}, "www.example.com", "/dir", "a=1"},
      {"default path not above", {"a=1"}, "www.example.com", "/", ""},
      {"default path not to a prefix look-alike", {"a=1"}, "www.example.com", "/dirt", ""},
      {"Path attribute", {"a=1; Path=/"}, "www.example.com", "/anything", "a=1"},
      {"Path without slash means default", {"a=1; Path=x"}, "www.example.com", "/", ""},
      {"Secure never sent", {"a=1; Secure", "b=2"}, "www.example.com", "/dir", "b=2"},
      {"Max-Age=0 not stored", {"a=1; Max-Age=0"}, "www.example.com", "/dir", ""},
      {"negative Max-Age not stored", {"a=1; Max-Age=-5"}, "www.example.com", "/dir", ""},
      {"Max-Age=0 removes a stored cookie",
       {"a=1", "a=2; Max-Age=0"},
       "www.example.com",
       "/dir",
       ""},
      {"Expires in the past",
       {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
       "www.example.com",
       "/dir",
       ""},
      {"Expires in the future",
       {"a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT"},
       "www.example.com",
       "/dir",
       "a=1"},
      {"Max-Age wins over Expires",
       {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
       "www.example.com",
       "/dir",
       "a=1"},
      {"unreadable Expires ignored", {"a=1; Expires=soon"}, "www.example.com", "/dir", "a=1"},
      {"replaced by name, domain and path", {"a=1", "a=2"}, "www.example.com", "/dir", "a=2"},
      {"longer paths first",
       {"a=1; Path=/", "b=2; Path=/dir", "c=3"},
       "www.example.com",
       "/dir/x",
       "b=2; c=3; a=1"},
      {"no name refused", {"=1", "noequals", "b=2"}, "www.example.com", "/dir", "b=2"},
      {"controls refused", {"a=1\r2", "b=\x01", "c=3"}, "www.example.com", "/dir", "c=3"},
      {"blanks trimmed", {"  a  =  1  ; Path = / "}, "www.example.com", "/", "a=1"},
  };
  for (const SetThenSend& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    // The order within a case counts: "a=1" followed by "a=2; Max-Age=0" must end with nothing,
    // since the second value finds the first by name, domain and path and removes it.
    for (const char* setCookie : c.setCookies)
      jar.store(setCookie, "www.example.com", "/dir/page", kNow);
    EXPECT_EQ(jar.cookieHeader(c.host, c.path, kNow), c.expected);
  }
}

// "0.0.1" is a textual ending of both addresses, so matching it as a parent domain would send b to
// 127.0.0.2. The cookie is dropped altogether, not kept as host-only: the address that set it gets
// just a=1 back.
TEST(CookieJarTest, KeepsIpHostsApart) {
  CookieJar jar;
  jar.store("a=1", "127.0.0.1", "/", kNow);
  jar.store("b=2; Domain=0.0.1", "127.0.0.1", "/", kNow);
  EXPECT_EQ(jar.cookieHeader("127.0.0.1", "/", kNow), "a=1");
  EXPECT_EQ(jar.cookieHeader("127.0.0.2", "/", kNow), "");
}

// The lifetime excludes its last second: Max-Age=10 stored at kNow is still sent at kNow + 9 and
// is gone at kNow + 10. No store happens in between, so the header itself has to leave expired
// cookies out.
TEST(CookieJarTest, DropsCookiesOnceExpired) {
  CookieJar jar;
  jar.store("a=1; Max-Age=10", "h", "/", kNow);
  EXPECT_EQ(jar.cookieHeader("h", "/", kNow + 9), "a=1");
  EXPECT_EQ(jar.cookieHeader("h", "/", kNow + 10), "");
}

TEST(CookieJarTest, HoldsManyAndLargeCookies) {
  CookieJar jar;
  // Name and value together up to the limit; one byte more is refused.
  const std::string big(kMaxCookieSize - 3, 'v');
  // The equals sign is not counted: "big" is 3 bytes and the value kMaxCookieSize - 3, exactly the
  // limit. "bigger" has three more bytes of name with the same value and is refused.
  jar.store("big=" + big, "h", "/", kNow);
  jar.store("bigger=" + big, "h", "/", kNow);
  // Each store replaces the one before, so c takes a single place. If replacements counted as new
  // cookies, the limit per domain would soon push "big" out.
  for (int i = 0; i < 10000; ++i) jar.store("c=" + std::to_string(i), "h", "/", kNow);
  EXPECT_EQ(jar.cookieHeader("h", "/", kNow), "big=" + big + "; c=9999");
}

// "<prefix><number>=v", appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about
// a literal added to a temporary string.
std::string numberedCookie(const std::string& prefix, int number) {
  std::string cookie = prefix;
  cookie += std::to_string(number);
  cookie += "=v";
  return cookie;
}

// Builds the expected header for the numbers from `from` up to but not including `to`: ("c", 8,
// 11) gives "c8=v; c9=v; c10=v". An empty range gives an empty string. Numbers rise as the tests
// store them, which is the order the jar sends cookies of equal path length in.
std::string numberedCookies(const std::string& prefix, int from, int to) {
  std::string header;
  for (int i = from; i < to; ++i) {
    if (!header.empty()) header += "; ";
    header += numberedCookie(prefix, i);
  }
  return header;
}

TEST(CookieJarTest, MakesRoomByDroppingTheOldest) {
  CookieJar perDomain;
  // With room for 50 cookies in a domain, the last ten of these 60 stores push out c0 to c9 and
  // leave c10 to c59.
  for (int i = 0; i < 60; ++i) perDomain.store(numberedCookie("c", i), "h", "/", kNow);
  EXPECT_EQ(perDomain.cookieHeader("h", "/", kNow), numberedCookies("c", 10, 60));

  // A cookie removed by its expiry frees its place: nothing older has to go.
  CookieJar withRemoval;
  for (int i = 0; i < 50; ++i) withRemoval.store(numberedCookie("c", i), "h", "/", kNow);
  // The value plays no part in finding the cookie to remove, so "gone" still removes c7. That
  // leaves 49 cookies, and c50 fits without costing c0.
  withRemoval.store("c7=gone; Max-Age=0", "h", "/", kNow);
  withRemoval.store("c50=v", "h", "/", kNow);
  EXPECT_EQ(withRemoval.cookieHeader("h", "/", kNow),
            numberedCookies("c", 0, 7) + "; " + numberedCookies("c", 8, 51));

  // Domain cookies count with the host-only cookies of the same domain.
  CookieJar sharedDomain;
  for (int i = 0; i < 50; ++i) {
    sharedDomain.store(numberedCookie("d", i) + "; Domain=example.com", "www.example.com", "/",
                       kNow);
  }
  sharedDomain.store("h0=v", "example.com", "/", kNow);
  EXPECT_EQ(sharedDomain.cookieHeader("example.com", "/", kNow),
            numberedCookies("d", 1, 50) + "; h0=v");

  // Past the count of all cookies, the oldest of any domain goes.
  CookieJar all;
  // One host more than fills the jar: the last host's 50 cookies push out the 50 of h0 and leave
  // h1 whole. This needs kMaxCookies to be a multiple of kMaxCookiesPerDomain, as a remainder
  // would let that many of h0's cookies survive.
  const int hosts = static_cast<int>(kMaxCookies / kMaxCookiesPerDomain) + 1;
  for (int host = 0; host < hosts; ++host) {
    for (int i = 0; i < static_cast<int>(kMaxCookiesPerDomain); ++i) {
      std::string hostName = "h";
      hostName += std::to_string(host);
      all.store(numberedCookie("c", i), hostName, "/", kNow);
    }
  }
  EXPECT_EQ(all.cookieHeader("h0", "/", kNow), "");
  EXPECT_EQ(all.cookieHeader("h1", "/", kNow), numberedCookies("c", 0, 50));
  std::string lastHost = "h";
  lastHost += std::to_string(hosts - 1);
  EXPECT_EQ(all.cookieHeader(lastHost, "/", kNow), numberedCookies("c", 0, 50));
}

// A Set-Cookie value from `host` for "/", and what `receiver` is then sent.
struct SuffixCase {
  const char* host;
  const char* setCookie;
  const char* receiver;
  const char* expected;
};

// Naming a public suffix as Domain loses the cookie even for the host that set it: a.co.uk gets
// nothing back after Domain=co.uk. When the host is the suffix itself, the cookie is kept as
// host-only instead, so co.uk gets it and a.co.uk does not.
TEST(CookieJarTest, RefusesPublicSuffixesAsDomains) {
  const SuffixCase cases[] = {
      {"a.co.uk", "sid=x; Domain=co.uk", "b.co.uk", ""},
      {"a.co.uk", "sid=x; Domain=co.uk", "a.co.uk", ""},
      {"a.co.uk", "sid=x; Domain=.CO.UK", "a.co.uk", ""},
      {"a.co.uk", "sid=x; Domain=a.co.uk", "www.a.co.uk", "sid=x"},
      {"www.a.co.uk", "sid=x; Domain=a.co.uk", "a.co.uk", "sid=x"},
      {"x.github.io", "sid=x; Domain=github.io", "y.github.io", ""},
      {"x.github.io", "sid=x; Domain=x.github.io", "x.github.io", "sid=x"},
      // A wildcard rule and its exception: every name under "ck" is a suffix but "www.ck".
      {"a.foo.ck", "sid=x; Domain=foo.ck", "b.foo.ck", ""},
      {"a.www.ck", "sid=x; Domain=www.ck", "b.www.ck", "sid=x"},
      // A name under no listed suffix: its last label is one.
      {"www.example.test", "sid=x; Domain=test", "other.test", ""},
      {"www.example.test", "sid=x; Domain=example.test", "a.example.test", "sid=x"},
      // A host that is itself a public suffix keeps the cookie to itself.
      {"co.uk", "sid=x; Domain=co.uk", "co.uk", "sid=x"},
      {"co.uk", "sid=x; Domain=co.uk", "a.co.uk", ""},
      {"localhost", "sid=x; Domain=localhost", "localhost", "sid=x"},
      {"localhost", "sid=x; Domain=localhost", "a.localhost", ""},
  };
  for (const SuffixCase& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.setCookie + " to " + c.receiver);
    CookieJar jar;
    jar.store(c.setCookie, c.host, "/", kNow);
    EXPECT_EQ(jar.cookieHeader(c.receiver, "/", kNow), c.expected);
  }
}

// "<prefix><from>=v<attributes>" up to "<prefix><to - 1>=v<attributes>".
std::vector<std::string> numberedSetCookies(const std::string& prefix, int from, int to,
                                            const std::string& attributes = "") {
  std::vector<std::string> values;
  // The attributes are joined on as they are, so they must bring their own separator: "; Secure"
  // gives "s0=v; Secure".
  for (int i = from; i < to; ++i) values.push_back(numberedCookie(prefix, i) + attributes);
  return values;
}

// Takes the list by value and returns it with `more` at the end, so that value is the last one
// stored.
std::vector<std::string> plus(std::vector<std::string> values, const std::string& more) {
  values.push_back(more);
  return values;
}

// The values of a batch are all stored in the same second, so which of them is the oldest is
// settled by store order and not by time. `secondsLater` counts from kNow, not from the batch
// before.
struct Batch {
  std::vector<std::string> setCookies;  // from "h.test" for "/"
  bool overTls;
  int64_t secondsLater = 0;  // after kNow
};

struct EvictionCase {
  const char* name;
  std::vector<Batch> batches;
  // What "h.test" is sent for "/" at the time of the last batch.
  std::string sentOverPlainHttp;
  std::string sentOverTls;
};

TEST(CookieJarTest, MakesRoomByExpiredThenPlainCookiesAndSecureOnesOnlyForTls) {
  // In the first case sid and c0 to c49 make 51 cookies: c0 goes although sid is older, and
  // "sid=evil" is then refused without costing another cookie. In the last case old, e and 48
  // others fill the 50 places; at 20 seconds e, good for 10, has expired, so n takes its place and
  // old stays.
  const EvictionCase cases[] = {
      {"plain http pushes out a plain cookie, never the Secure one, and cannot replace it",
       {{{"sid=good; Secure"}, true}, {plus(numberedSetCookies("c", 0, 50), "sid=evil"), false}},
       numberedCookies("c", 1, 50),
       "sid=good; " + numberedCookies("c", 1, 50)},
      {"plain http cannot make room among Secure cookies only",
       {{numberedSetCookies("s", 0, 50, "; Secure"), true}, {{"p=v"}, false}},
       "",
       numberedCookies("s", 0, 50)},
      {"TLS makes room by the oldest Secure cookie when there is no other",
       {{numberedSetCookies("s", 0, 50, "; Secure"), true}, {{"t=v"}, true}},
       "t=v",
       numberedCookies("s", 1, 50) + "; t=v"},
      {"over TLS too, plain cookies go before older Secure ones",
       {{{"s=v; Secure"}, true}, {numberedSetCookies("c", 0, 49), false}, {{"t=v"}, true}},
       numberedCookies("c", 1, 49) + "; t=v",
       "s=v; " + numberedCookies("c", 1, 49) + "; t=v"},
      {"an expired cookie goes before older ones",
       {{{"old=v", "e=v; Max-Age=10"}, false},
        {numberedSetCookies("c", 0, 48), false},
        {{"n=v"}, false, 20}},
       "old=v; " + numberedCookies("c", 0, 48) + "; n=v",
       "old=v; " + numberedCookies("c", 0, 48) + "; n=v"},
  };
  for (const EvictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    // Declared outside the loop because the headers below are asked for at the time of the last
    // batch.
    int64_t now = kNow;
    for (const Batch& batch : c.batches) {
      now = kNow + batch.secondsLater;
      for (const std::string& setCookie : batch.setCookies) {
        jar.store(setCookie, "h.test", "/", now, batch.overTls);
      }
    }
    EXPECT_EQ(jar.cookieHeader("h.test", "/", now, false), c.sentOverPlainHttp);
    EXPECT_EQ(jar.cookieHeader("h.test", "/", now, true), c.sentOverTls);
  }
}

TEST(CookieJarTest, KeepsSecureCookiesWhenAllTheJarIsFull) {
  CookieJar jar;
  // Exactly as many hosts as fill the jar, so the next new cookie from another host already needs
  // room.
  const int hosts = static_cast<int>(kMaxCookies / kMaxCookiesPerDomain);
  const auto hostName = [](int host) {
    std::string name = "h";
    name += std::to_string(host);
    return name;
  };
  for (int host = 0; host < hosts; ++host) {
    for (const std::string& setCookie : numberedSetCookies("s", 0, 50, "; Secure")) {
      // The values must arrive over TLS, since a Secure cookie set over plain http is refused and
      // the jar would stay empty.
      jar.store(setCookie, hostName(host), "/", kNow, true);
    }
  }
  // Full of Secure cookies: a plain response's cookie is refused.
  jar.store("p=v", "other", "/", kNow, false);
  // Asked for over TLS, so an empty header means that nothing was stored, not that something was
  // held back from plain http.
  EXPECT_EQ(jar.cookieHeader("other", "/", kNow, true), "");
  EXPECT_EQ(jar.cookieHeader("h0", "/", kNow, true), numberedCookies("s", 0, 50));
  // Over TLS the oldest of all makes room.
  jar.store("t=v", "other", "/", kNow, true);
  EXPECT_EQ(jar.cookieHeader("other", "/", kNow, true), "t=v");
  EXPECT_EQ(jar.cookieHeader("h0", "/", kNow, true), numberedCookies("s", 1, 50));
  // The cookie that is not Secure is the first to go, however new it is.
  jar.store("u=v", "other", "/", kNow, false);
  // The jar is at its limit again, and t is the one cookie in it without Secure. It gives way to u
  // although it is the newest, and the Secure cookies stay.
  EXPECT_EQ(jar.cookieHeader("other", "/", kNow, true), "u=v");
  EXPECT_EQ(jar.cookieHeader("h1", "/", kNow, true), numberedCookies("s", 0, 50));
}

TEST(CookieJarTest, ReadsCookieDates) {
  struct DateCase {
    const char* text;
    bool ok;
    int64_t seconds;
  };
  // Two-digit years fall in different centuries: 21 is 2021 and 70 is 1970. The latter's 9 June is
  // 159 days after 1 January, and 159 * 86400 = 13737600. The weekday may be missing, but the time
  // of day may not.
  const DateCase cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", true, 1623233894},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", true, 1623233894},
      {"Wed Jun  9 10:18:14 2021", true, 1623233894},
      {"09 Jun 70 00:00:00", true, 13737600},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"32 Jun 2021 10:18:14", false, 0},
      {"09 Jun 2021 24:00:00", false, 0},
      {"09 Jun 1600 10:00:00", false, 0},
      {"09 Foo 2021 10:18:14", false, 0},
      {"09 Jun 2021", false, 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t seconds = 0;
    EXPECT_EQ(parseCookieDate(c.text, seconds), c.ok);
    // Success is told by the return value alone, because 0 is also a valid result, the first
    // second of 1970. What `seconds` holds after a failure is not checked.
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

struct ChannelCase {
  const char* name;
  // Set-Cookie values received from "h" for "/dir/page", each over TLS or not.
  std::vector<std::pair<const char*, bool>> received;
  const char* sentOverPlainHttp;  // for "/dir/x"
  const char* sentOverTls;
};

TEST(CookieJarTest, KeepsSecureCookiesToTls) {
  // In the deeper path case a=2, if stored, would come ahead of a=1 for "/dir/x", since longer
  // paths go first; it is refused for its name although its path differs. In the parent domain
  // case a=2 is host-only and a=1 a domain cookie, and it is refused all the same.
  const ChannelCase cases[] = {
      {"Secure set over TLS goes only over TLS",
       {{"a=1; Secure", true}, {"b=2", true}},
       "b=2",
       "a=1; b=2"},
      {"Secure set over plain http is refused", {{"a=1; Secure", false}}, "", ""},
      {"refused Secure cookie leaves the plain one",
       {{"a=1", false}, {"a=2; Secure", false}},
       "a=1",
       "a=1"},
      {"plain http cannot overwrite a Secure cookie",
       {{"a=1; Secure", true}, {"a=2", false}},
       "",
       "a=1"},
      {"plain http cannot shadow it on a deeper path",
       {{"a=1; Secure; Path=/", true}, {"a=2; Path=/dir", false}},
       "",
       "a=1"},
      {"plain http cannot shadow it from the parent domain",
       {{"a=1; Secure; Domain=h.test", true}, {"a=2", false}},
       "",
       "a=1"},
      {"TLS may replace a Secure cookie by a plain one",
       {{"a=1; Secure", true}, {"a=2", true}},
       "a=2",
       "a=2"},
      {"plain http sets other names freely",
       {{"a=1; Secure", true}, {"b=2", false}},
       "b=2",
       "a=1; b=2"},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    for (const auto& [setCookie, overTls] : c.received) {
      jar.store(setCookie, "h.test", "/dir/page", kNow, overTls);
    }
    // One jar answers both ways, so the difference between the two headers comes from the channel
    // of the request alone.
    EXPECT_EQ(jar.cookieHeader("h.test", "/dir/x", kNow, false), c.sentOverPlainHttp);
    EXPECT_EQ(jar.cookieHeader("h.test", "/dir/x", kNow, true), c.sentOverTls);
  }
}

}  // namespace
}  // namespace vexlor
