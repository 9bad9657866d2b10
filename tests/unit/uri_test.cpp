#include "http/uri.h"

#include <gtest/gtest.h>

#include <string>

#include "base/failures.h"
#include "base/text.h"

namespace vexlor {
namespace {

struct UsableTarget {
  const char* target;
  const char* host;
  uint16_t port;
  const char* requestTarget;
  const char* hostHeader;
};

TEST(UriTest, ReadsUsableTargets) {
  const UsableTarget cases[] = {
      {"http://example.com", "example.com", 80, "/", "example.com"},
      {"http://example.com/", "example.com", 80, "/", "example.com"},
      // The name resolved is the URL parser's; the Host field keeps the case it was written in.
      {"http://Example.COM:8080/a/b?x=1#frag", "example.com", 8080, "/a/b?x=1", "Example.COM:8080"},
      {"http://user:secret@host/p", "host", 80, "/p", "host"},
      {"http://host:/p", "host", 80, "/p", "host"},
      {"http://host:80/p", "host", 80, "/p", "host"},
      {"http://host?q", "host", 80, "/?q", "host"},
      {"http://host#only-fragment", "host", 80, "/", "host"},
      {"http://host\\a\\b?c\\d", "host", 80, "/a/b?c\\d", "host"},
      {"http://[::1]:8080/x", "::1", 8080, "/x", "[::1]:8080"},
      {"http://[::1]/", "::1", 80, "/", "[::1]"},
      // An IPv6 literal is checked and connected to as the URL parser reads it, and sent as it
      // was written.
      {"http://[0:0::1]/", "::1", 80, "/", "[0:0::1]"},
      {"http://[::FFFF:127.0.0.1]/", "::ffff:7f00:1", 80, "/", "[::FFFF:127.0.0.1]"},
      {"http://[0:0:0:0:0:0:0:1]:81/", "::1", 81, "/", "[0:0:0:0:0:0:0:1]:81"},
      {"HTTP://host/", "host", 80, "/", "host"},
      {"ftp://host:21/file", "host", 21, "/file", "host:21"},
      // Blanks, controls, DEL and non-ASCII bytes are percent-encoded; "%XX" stays as it is.
      {"http://h/a b?c d", "h", 80, "/a%20b?c%20d", "h"},
      {"http://h/x\r\nInjected: 1", "h", 80, "/x%0D%0AInjected:%201", "h"},
      {"http://h/\x7f\t", "h", 80, "/%7F%09", "h"},
      {"http://h/caf\xc3\xa9?q=\xc3\xa9", "h", 80, "/caf%C3%A9?q=%C3%A9", "h"},
      {"http://h/already%20encoded%zz", "h", 80, "/already%20encoded%zz", "h"},
      // Tabs, line breaks and the controls and blanks at either end are sent encoded too,
      // where the URL parser alone would drop them.
      {"http://h/\ta\n \x01", "h", 80, "/%09a%0A%20%01", "h"},
      {"http://h/?\tq ", "h", 80, "/?%09q%20", "h"},
      // What the URL parser encodes in a path and in a query beyond that.
      {"http://h/\"<>`{}'|^?\"<>`{}'|^", "h", 80, "/%22%3C%3E%60%7B%7D'|^?%22%3C%3E`{}%27|^", "h"},
      // Dot segments are sent as they are written, also as escapes.
      {"http://h/a/../b/./c", "h", 80, "/a/../b/./c", "h"},
      {"http://h/a/%2e%2E/b/%2e/c/..", "h", 80, "/a/%2e%2E/b/%2e/c/..", "h"},
      {"http://h/../../x?/../y", "h", 80, "/../../x?/../y", "h"},
      {"http://h\\..\\a\\.?\\..#\\..", "h", 80, "/../a/.?\\..", "h"},
      // A port with leading zeros is the port.
      {"http://h:000080/", "h", 80, "/", "h"},
      {"http://h:0008080/", "h", 8080, "/", "h:8080"},
      // Escapes in a host are decoded before it is read.
      {"http://%6f.example/", "o.example", 80, "/", "o.example"},
      {"http://b%C3%BCcher.example/", "xn--bcher-kva.example", 80, "/", "xn--bcher-kva.example"},
      {"http://%31%32%37.1/", "127.0.0.1", 80, "/", "127.0.0.1"},
      // Characters a host name may hold besides letters, digits, "-", "." and "_".
      {"http://a!$&'()*+,;=~_b.invalid/", "a!$&'()*+,;=~_b.invalid", 80, "/",
       "a!$&'()*+,;=~_b.invalid"},
      // An ASCII "xn--" label is read as IDNA (checked), and sent as it was written.
      {"http://XN--BCHER-KVA.Example/", "xn--bcher-kva.example", 80, "/", "XN--BCHER-KVA.Example"},
      {"http://Example.COM./", "example.com.", 80, "/", "Example.COM."},
      // Another protocol keeps the port it writes, 80 too.
      {"ftp://Host:80/a/../b", "host", 80, "/a/../b", "Host"},
      {"ftp://host:/p", "host", 80, "/p", "host"},
      // IDNA before resolution and in the Host header.
      {"http://b\xc3\xbc"
       "cher.example/",
       "xn--bcher-kva.example", 80, "/", "xn--bcher-kva.example"},
      {"http://B\xc3\x9c"
       "CHER.Example:8080/",
       "xn--bcher-kva.example", 8080, "/", "xn--bcher-kva.example:8080"},
      // A numeric host in any form a resolver takes is one dotted-decimal address.
      {"http://0177.0.0.1:81/", "127.0.0.1", 81, "/", "127.0.0.1:81"},
      {"http://0x7f.1/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://0X7F.0x00.00.0001/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://127.0.1/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://0x7f000001/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://017700000001/", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1", 80, "/", "127.0.0.1"},
      {"http://0x/", "0.0.0.0", 80, "/", "0.0.0.0"},
      {"http://255.255.255.255/", "255.255.255.255", 80, "/", "255.255.255.255"},
      {"http://1.2.65535/", "1.2.255.255", 80, "/", "1.2.255.255"},
      // A last label that is no number leaves the name as it is.
      {"http://1.2.3.example/", "1.2.3.example", 80, "/", "1.2.3.example"},
      {"http://0x7g.1x/", "0x7g.1x", 80, "/", "0x7g.1x"},
  };
  for (const UsableTarget& c : cases) {
    SCOPED_TRACE(c.target);
    const Uri uri = parseUri(c.target);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.requestTarget(), c.requestTarget);
    EXPECT_EQ(uri.hostHeader(), c.hostHeader);
  }
}

TEST(UriTest, KeepsCredentialsApartFromTheHost) {
  const Uri uri = parseUri("http://ann:pw@d@host:81/");
  EXPECT_EQ(uri.host, "host");
  EXPECT_EQ(uri.port, 81);
  // The credentials reach neither the request line nor the Host field.
  EXPECT_EQ(uri.requestTarget(), "/");
  EXPECT_EQ(uri.hostHeader(), "host:81");
}

struct UnusableTarget {
  const char* target;
  const char* kind;
  std::u16string message;
};

TEST(UriTest, RefusesUnusableTargets) {
  const std::u16string notFound = u"Socket Error # 11001\r\nHost not found.";
  const UnusableTarget cases[] = {
      {"httpbin.org", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"http:/host/", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"http:host/", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"http:\\\\host/", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"mailto:a@b.invalid", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"ws://host/", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"ftp://host/", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"ftp://", "EIdUnknownProtocol", u"Unknown Protocol"},
      {"https://host/", "EIdIOHandlerPropInvalid", u"IOHandler value is not valid"},
      {"HTTPS://host/", "EIdIOHandlerPropInvalid", u"IOHandler value is not valid"},
      {"https://", "EIdIOHandlerPropInvalid", u"IOHandler value is not valid"},
      {"http://", "EIdHostRequired", u""},
      {"http:///path", "EIdHostRequired", u""},
      {"http://user@/", "EIdHostRequired", u""},
      {"http://:8080/", "EIdHostRequired", u""},
      {"http://[]/", "EIdHostRequired", u""},
      {"http://a@:1/", "EIdHostRequired", u""},
      {"http://bad host/", "EIdSocketError", notFound},
      {"http://bad\thost/", "EIdSocketError", notFound},
      {"http://bad\r\nhost/", "EIdSocketError", notFound},
      {"http://a<b/", "EIdSocketError", notFound},
      {"http://%20a/", "EIdSocketError", notFound},
      {"http://a%2fb/", "EIdSocketError", notFound},
      {"http://a%25b/", "EIdSocketError", notFound},
      {"http://a%zzb/", "EIdSocketError", notFound},
      {"http://%ff.example/", "EIdSocketError", notFound},
      // The URL parser takes these into a host name, but the Host field cannot carry them.
      {"http://a\"b.invalid/", "EIdSocketError", notFound},
      {"http://a`b.invalid/", "EIdSocketError", notFound},
      {"http://a{b}.invalid/", "EIdSocketError", notFound},
      // An "xn--" label that is no IDNA label.
      {"http://xn--a.example/", "EIdSocketError", notFound},
      {"http://xn--bcher-kva-.example/", "EIdSocketError", notFound},
      {"http://host:1234567/", "EIdSocketError", notFound},
      {"http://host:port/", "EIdSocketError", notFound},
      {"http://host:65536/", "EIdSocketError", notFound},
      {"http://[::1/", "EIdSocketError", notFound},
      {"http://[not-v6]/", "EIdSocketError", notFound},
      {"http://[::1]x/", "EIdSocketError", notFound},
      {"http://[::1%25eth0]/", "EIdSocketError", notFound},
      {"http://[1:2:3:4:5:6:7:8:9]/", "EIdSocketError", notFound},
      {"http://[::ffff:1.2.3.04]/", "EIdSocketError", notFound},
      {"http://\xc3\xa9\x01.example/", "EIdSocketError", notFound},
      // A last label that is a number makes the name an IPv4 address, or nothing.
      {"http://256.0.0.1/", "EIdSocketError", notFound},
      {"http://1.2.3.256/", "EIdSocketError", notFound},
      {"http://1.2.65536/", "EIdSocketError", notFound},
      {"http://4294967296/", "EIdSocketError", notFound},
      {"http://0x100000000/", "EIdSocketError", notFound},
      {"http://99999999999999999999999/", "EIdSocketError", notFound},
      {"http://1.2.3.4.5/", "EIdSocketError", notFound},
      {"http://09.0.0.1/", "EIdSocketError", notFound},
      {"http://1..1/", "EIdSocketError", notFound},
      {"http://example.1/", "EIdSocketError", notFound},
      {"http://example.0x1/", "EIdSocketError", notFound},
  };
  for (const UnusableTarget& c : cases) {
    SCOPED_TRACE(c.target);
    try {
      parseUri(c.target);
      ADD_FAILURE() << "no failure";
    } catch (const Exception& failure) {
      EXPECT_EQ(utf16ToUtf8(failure.kindName()), c.kind);
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

// A converted name goes to the lookup only when DNS can carry it: IDNA of the whole name
// refuses a label over 63 bytes and a name of 255 bytes or more.
TEST(UriTest, RefusesAConvertedNameLongerThanDnsCarries) {
  const std::string umlaut = "\xc3\xbc";  // "xn--tda"
  EXPECT_EQ(parseUri("http://" + umlaut + "." + std::string(63, 'a') + "/").host,
            "xn--tda." + std::string(63, 'a'));
  EXPECT_THROW(parseUri("http://" + umlaut + "." + std::string(64, 'a') + "/"), EIdSocketError);
  std::string name = umlaut;  // 247 bytes once converted, then 255
  for (int i = 0; i < 6; ++i) name += "." + std::string(39, 'a');
  EXPECT_EQ(parseUri("http://" + name + "/").host.size(), 247u);
  EXPECT_THROW(parseUri("http://" + name + ".abcdefg/"), EIdSocketError);
}

TEST(UriTest, RefusesANulInsideABracketedHost) {
  // The address parser would stop at the NUL and take "::" alone.
  EXPECT_THROW(parseUri(std::string("http://[::\0]:181/", 17)), EIdSocketError);
  EXPECT_THROW(parseUri(std::string("http://h\0st/", 12)), EIdSocketError);
}

struct Resolution {
  const char* base;
  const char* location;
  const char* expected;
};

TEST(UriTest, ResolvesLocationsAsReferences) {
  const Resolution cases[] = {
      {"http://h/a/b/c?q", "http://other:81/x", "http://other:81/x"},
      {"http://h/a/b/c?q", "https://other/", "https://other/"},
      {"http://h/a/b/c?q", "ftp://x", "ftp://x"},
      {"http://h:8080/a/b/c?q", "//other:9/p", "http://other:9/p"},
      {"http://h:8080/a/b/c?q", "/abs", "http://h:8080/abs"},
      {"http://h:8080/a/b/c?q", "d", "http://h:8080/a/b/d"},
      {"http://h:8080/a/b/c?q", "./d/", "http://h:8080/a/b/d/"},
      {"http://h:8080/a/b/c?q", "../d", "http://h:8080/a/d"},
      {"http://h:8080/a/b/c?q", "../../../../a", "http://h:8080/a"},
      {"http://h:8080/a/b/c?q", "/x/./y/../z", "http://h:8080/x/z"},
      {"http://h:8080/a/b/c?q", "..", "http://h:8080/a/"},
      {"http://h:8080/a/b/c?q", "?r", "http://h:8080/a/b/c?r"},
      {"http://h:8080/a/b/c?q", "#f", "http://h:8080/a/b/c?q#f"},
      {"http://h:8080", "x", "http://h:8080/x"},
      {"http://h/a", "\\b\\c", "http://h/b/c"},
      {"http://[::1]:81/a", "b", "http://[::1]:81/b"},
      // Blanks, tabs, controls and non-ASCII bytes are encoded, none dropped.
      {"http://h/", "a b\t\xc3\xa9", "http://h/a%20b%09%C3%A9"},
      {"http://h/", " /x\x01 ", "http://h/%20/x%01%20"},
      {"http://h/", "/x#a b", "http://h/x#a%20b"},
      // What the URL parser encodes in a path and a query.
      {"http://h/", "/\"<>`{}?'<", "http://h/%22%3C%3E%60%7B%7D?%27%3C"},
      // Dot segments go from absolute and network-path references as from relative ones.
      {"http://h/a/x", "http://h/a/../private", "http://h/private"},
      {"http://h/a/x", "HTTP://h:81/a/./b/../../../c?x/../y#z/..", "http://h:81/c?x/../y#z/.."},
      {"http://h/a/x", "//other/a/.././b/", "http://other/b/"},
      {"http://h/a/x", "http://h/..", "http://h/"},
      {"http://h/a/x", "http://h?/../q", "http://h/?/../q"},
      {"http://h/a/x", "http://h\\a\\..\\b", "http://h/b"},
      {"http://h/a/x", "http:\\\\h\\a\\..\\b", "http://h/b"},
      {"http://h/a/x", "\\\\o\\p", "http://o/p"},
      {"http://h/a/x", "/a/%2e%2E/b/%2E", "http://h/b/"},
      // Hosts as a target's are read.
      {"http://h/a/x", "//Other.EXAMPLE/", "http://other.example/"},
      {"http://h/a/x", "http://%6f.example/", "http://o.example/"},
      {"http://h/a/x", "http://[0:0::1]:81/", "http://[::1]:81/"},
      {"http://h/a/x", "//0x7f.1/", "http://127.0.0.1/"},
      // A protocol without "//", or another protocol than http and https: as given, to fail
      // or be read as a target of that form.
      {"http://h/a/x", "http:/a/../b", "http:/a/../b"},
      {"http://h/a/x", "http:b", "http:b"},
      {"http://h/a/x", "mailto:a@b", "mailto:a@b"},
      {"http://h/a/x", "ftp://x/a/../b", "ftp://x/a/../b"},
      // Another protocol with a port is read as http and keeps its name and port.
      {"http://h/a/x", "FTP://X:80/a/../b?c#d", "ftp://x:80/b?c#d"},
      {"http://h/a/x", "ftp://x:21/%2e/b", "ftp://x:21/b"},
      // The request's host as the parser reads it, not as the target wrote it.
      {"http://Example.COM/a/x", "b", "http://example.com/a/b"},
      {"http://[0:0::1]:81/a/x", "b", "http://[::1]:81/a/b"},
      // An address the parser refuses is given back to fail as a target.
      {"http://h/a/x", "http://[bad/", "http://[bad/"},
      {"http://h/a/x", "//[bad/", "http://[bad/"},
      // The user name and password of the request are not taken into a relative reference;
      // those the location gives are kept (and never sent).
      {"http://u:pw@h/a/x", "b", "http://h/a/b"},
      {"http://u:pw@h/a/x", "//o/p", "http://o/p"},
      {"http://h/a/x", "http://v:pw@o/p", "http://v:pw@o/p"},
      // Another protocol is fetched with its port, so the port is always written.
      {"ftp://h:21/a/b", "c", "ftp://h:21/a/c"},
      {"foo://h:80/a/b", "/c?d", "foo://h:80/c?d"},
      {"foo://h:80/a/b", "//o:9/c", "foo://o:9/c"},
      {"foo://h:80/a/b", "//o:80/c", "foo://o:80/c"},
      {"foo://h:80/a/b", "//o/c", "foo://o/c"},
  };
  for (const Resolution& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(resolveLocation(parseUri(c.base), c.location), c.expected);
  }
  // The resolved text is read as any target: blanks and non-ASCII go out percent-encoded.
  EXPECT_EQ(parseUri(resolveLocation(parseUri("http://h/"), "a b\t\xc3\xa9")).requestTarget(),
            "/a%20b%09%C3%A9");
}

TEST(UriTest, ReadsHttpsTargetsOnlyWhenTlsIsOn) {
  const UsableTarget cases[] = {
      {"https://h", "h", 443, "/", "h"},
      {"https://h:443/x", "h", 443, "/x", "h"},
      {"HTTPS://h:80/", "h", 80, "/", "h:80"},
      {"https://h:8443/a?b", "h", 8443, "/a?b", "h:8443"},
      {"https://[::1]/", "::1", 443, "/", "[::1]"},
  };
  for (const UsableTarget& c : cases) {
    SCOPED_TRACE(c.target);
    const Uri uri = parseUri(c.target, true);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.requestTarget(), c.requestTarget);
    EXPECT_EQ(uri.hostHeader(), c.hostHeader);
    EXPECT_THROW(parseUri(c.target), EIdIOHandlerPropInvalid);
  }
  // http keeps its own default, also with TLS on.
  EXPECT_EQ(parseUri("http://h:443/", true).hostHeader(), "h:443");
  const Resolution resolutions[] = {
      {"https://h/a/b", "c", "https://h/a/c"},     {"https://h:8443/a", "/x", "https://h:8443/x"},
      {"https://h:80/a", "/x", "https://h:80/x"},  {"https://h/a", "//o/p", "https://o/p"},
      {"https://h/a", "http://h/p", "http://h/p"},
  };
  for (const Resolution& c : resolutions) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(resolveLocation(parseUri(c.base, true), c.location), c.expected);
  }
}

TEST(UriTest, ResolvesALongDotPathInLinearTime) {
  std::string location;
  for (int i = 0; i < 20000; ++i) location += "a/../";
  location += "end";
  EXPECT_EQ(resolveLocation(parseUri("http://h/x/y"), location), "http://h/x/end");
}

}  // namespace
}  // namespace vexlor
