// The proxy a fetch goes through, as the environment names it: which variables count, how a
// proxy address reads, and which hosts `no_proxy` sends directly.
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "base/failures.h"
#include "base/text.h"

namespace vexlor {
namespace {

struct ProxyCase {
  std::string name;
  std::map<std::string, std::string> environment;
  std::string protocol;
  std::string host;
  // "host:port" as shown, then " auth=..." when credentials go along; "" for no proxy.
  std::string expected;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

std::vector<ProxyCase> proxyCases() {
  return {
      {"NoVariablesNoProxy", {}, "http", "example.com", ""},
      {"HttpProxyForHttp",
       {{"http_proxy", "http://127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128"},
      {"HttpProxyIsNotForHttps", {{"http_proxy", "http://127.0.0.1:3128"}}, "https", "a.test", ""},
      {"UppercaseHttpProxyIsNotRead",
       {{"HTTP_PROXY", "http://127.0.0.1:3128"}},
       "http",
       "a.test",
       ""},
      {"HttpsProxyForHttps",
       {{"https_proxy", "127.0.0.1:8080"}},
       "https",
       "a.test",
       "127.0.0.1:8080"},
      {"UppercaseHttpsProxy",
       {{"HTTPS_PROXY", "http://Proxy.Test:8080/"}},
       "https",
       "a.test",
       "proxy.test:8080"},
      {"LowercaseHttpsProxyFirst",
       {{"https_proxy", "http://low.test:1"}, {"HTTPS_PROXY", "http://up.test:2"}},
       "https",
       "a.test",
       "low.test:1"},
      {"PortDefaultsTo1080", {{"http_proxy", "proxy.test"}}, "http", "a.test", "proxy.test:1080"},
      {"Ipv6LiteralProxy", {{"http_proxy", "http://[::1]:3128"}}, "http", "a.test", "[::1]:3128"},
      {"CredentialsAreSentNotShown",
       {{"http_proxy", "http://alice:s3cret@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128 auth=Basic YWxpY2U6czNjcmV0"},
      {"PercentEncodedCredentials",
       {{"http_proxy", "http://a%40b:p%3Aw@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128 auth=Basic YUBiOnA6dw=="},
      {"UserWithoutPassword",
       {{"http_proxy", "http://alice@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128 auth=Basic YWxpY2U6"},
      {"NoProxyNamesTheHost",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "a.test"}},
       "http",
       "a.test",
       ""},
      {"NoProxyCoversSubdomains",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "x.test, .a.test"}},
       "http",
       "www.a.test",
       ""},
      {"NoProxyIsNoSuffixMatch",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "a.test"}},
       "http",
       "ba.test",
       "127.0.0.1:3128"},
      {"NoProxyAddress",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"NO_PROXY", "10.0.0.1,127.0.0.2"}},
       "http",
       "127.0.0.2",
       ""},
      {"NoProxyAddressIsNoParentOfAnother",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "0.0.2"}},
       "http",
       "127.0.0.2",
       "127.0.0.1:3128"},
      {"NoProxyIpv6Address",
       {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "[::1]"}},
       "https",
       "::1",
       ""},
      {"NoProxyStar",
       {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "*"}},
       "https",
       "anything.test",
       ""},
      {"NoProxyIgnoresCase",
       {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "A.Test."}},
       "https",
       "a.test",
       ""},
      {"EmptyVariableIsNoProxy", {{"http_proxy", ""}}, "http", "a.test", ""},
      {"PercentEncodedSlashQuestionHashInPassword",
       {{"http_proxy", "http://alice:s3%2Fc%3Fr%23t@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128 auth=Basic YWxpY2U6czMvYz9yI3Q="},
      {"UnencodedAtInPasswordBeforeTheHost",
       {{"http_proxy", "http://alice:p@ss@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128 auth=Basic YWxpY2U6cEBzcw=="},
      {"EmptyUserInfoSendsNoCredentials",
       {{"http_proxy", "http://@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128"},
      {"EmptyUserAndPasswordSendNoCredentials",
       {{"http_proxy", "http://:@127.0.0.1:3128"}},
       "http",
       "a.test",
       "127.0.0.1:3128"},
  };
}

// Which targets a no_proxy list sends past the proxy: "direct" for those, "proxy" for the others.
struct NoProxyCase {
  std::string name;
  std::string list;
  std::string protocol;
  std::string host;
  uint16_t port;  // 0 for the protocol's default
  std::string expected;
};

void PrintTo(const NoProxyCase& c, std::ostream* out) { *out << c.name; }

std::vector<NoProxyCase> noProxyCases() {
  return {
      // IPv6 addresses compare as addresses, with or without brackets.
      {"Ipv6LongFormOfTheEntry", "::1", "http", "0:0:0:0:0:0:0:1", 0, "direct"},
      {"Ipv6ZeroRunOfTheEntry", "::1", "http", "::0:1", 0, "direct"},
      {"Ipv6EntryInLongFormInBrackets", "[0:0:0:0:0:0:0:1]", "http", "::1", 0, "direct"},
      {"Ipv6UpperCaseHex", "FE80::A", "http", "fe80::a", 0, "direct"},
      {"Ipv6OtherAddress", "::1", "http", "::2", 0, "proxy"},
      {"Ipv4IsNoIpv6", "::ffff:127.0.0.1", "http", "127.0.0.1", 0, "proxy"},
      // IPv4 entries in every form a target's host may take.
      {"Ipv4ShortForm", "127.1", "http", "127.0.0.1", 0, "direct"},
      {"Ipv4Octal", "0177.0.0.1", "http", "127.0.0.1", 0, "direct"},
      {"Ipv4Hexadecimal", "0x7f.0.0.1", "http", "127.0.0.1", 0, "direct"},
      {"Ipv4OneNumber", "2130706433", "http", "127.0.0.1", 0, "direct"},
      {"Ipv4OtherAddress", "127.0.0.1", "http", "127.0.0.10", 0, "proxy"},
      {"NameIsNoAddress", "localhost", "http", "127.0.0.1", 0, "proxy"},
      // CIDR ranges.
      {"Ipv4Range", "10.0.0.0/8, 127.0.0.0/8", "http", "127.9.8.7", 0, "direct"},
      {"Ipv4RangeOutside", "127.0.0.0/8", "http", "128.0.0.1", 0, "proxy"},
      {"Ipv4RangeOddPrefix", "127.0.0.0/9", "http", "127.127.255.255", 0, "direct"},
      {"Ipv4RangeOddPrefixOutside", "127.0.0.0/9", "http", "127.128.0.0", 0, "proxy"},
      {"Ipv4HostRange", "127.0.0.1/32", "http", "127.0.0.1", 0, "direct"},
      {"Ipv4EveryAddress", "0.0.0.0/0", "http", "203.0.113.9", 0, "direct"},
      {"Ipv4RangeCoversNoIpv6", "0.0.0.0/0", "http", "::1", 0, "proxy"},
      {"Ipv6HostRange", "::1/128", "http", "::1", 0, "direct"},
      {"Ipv6Range", "fe80::/10", "http", "febf::1", 0, "direct"},
      {"Ipv6RangeOutside", "fe80::/10", "http", "fec0::1", 0, "proxy"},
      {"Ipv6RangeInBrackets", "[fe80::]/10", "http", "fe80::1", 0, "direct"},
      {"PrefixTooLong", "127.0.0.1/33", "http", "127.0.0.1", 0, "proxy"},
      {"PrefixNotANumber", "127.0.0.1/x", "http", "127.0.0.1", 0, "proxy"},
      {"RangeOfNames", "a.test/8", "http", "a.test", 0, "proxy"},
      // An entry with a port covers that port only, the protocol's default counting as given.
      {"AddressWithItsPort", "127.0.0.1:8080", "http", "127.0.0.1", 8080, "direct"},
      {"AddressWithAnotherPort", "127.0.0.1:8080", "http", "127.0.0.1", 8081, "proxy"},
      {"AddressWithTheDefaultPort", "127.0.0.1:80", "http", "127.0.0.1", 0, "direct"},
      {"NameWithTheHttpsDefault", "a.test:443", "https", "a.test", 0, "direct"},
      {"NameWithTheHttpsDefaultForHttp", "a.test:443", "http", "a.test", 0, "proxy"},
      {"SubdomainWithThePort", ".a.test:8080", "http", "www.a.test", 8080, "direct"},
      {"Ipv6WithItsPort", "[::1]:8080", "http", "::1", 8080, "direct"},
      {"Ipv6WithAnotherPort", "[::1]:8080", "http", "::1", 80, "proxy"},
      {"PortOutOfRange", "127.0.0.1:65616", "http", "127.0.0.1", 80, "proxy"},
      {"PortTooLong", "127.0.0.1:000080", "http", "127.0.0.1", 80, "proxy"},
      {"EmptyPort", "127.0.0.1:", "http", "127.0.0.1", 80, "proxy"},
      // What held before.
      {"SuffixOnLabelsOnly", "a.test", "http", "ba.test", 0, "proxy"},
      {"CaseAndFinalDot", "A.Test.", "http", "www.a.test", 0, "direct"},
      {"LeadingDot", ".a.test", "http", "a.test", 0, "direct"},
      {"Star", "x.test, *", "http", "b.test", 0, "direct"},
      {"UnclosedBracket", "[::1", "http", "::1", 0, "proxy"},
  };
}

class NoProxyTest : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTest, SendsTheHostsItCoversDirect) {
  const NoProxyCase& c = GetParam();
  const uint16_t port = c.port != 0 ? c.port : (c.protocol == "https" ? 443 : 80);
  const auto read = [&c](const char* name) -> const char* {
    const std::string variable = name;
    if (variable == "http_proxy" || variable == "https_proxy") return "http://127.0.0.1:3128";
    return variable == "no_proxy" ? c.list.c_str() : nullptr;
  };
  EXPECT_EQ(proxyFor(c.protocol, c.host, port, read) ? "proxy" : "direct", c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, NoProxyTest, ::testing::ValuesIn(noProxyCases()),
                         [](const ::testing::TestParamInfo<NoProxyCase>& info) {
                           return info.param.name;
                         });

class ProxySettingsTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySettingsTest, ChoosesTheProxyTheEnvironmentNames) {
  const ProxyCase& c = GetParam();
  const auto read = [&c](const char* name) -> const char* {
    const auto found = c.environment.find(name);
    return found == c.environment.end() ? nullptr : found->second.c_str();
  };
  const uint16_t port = c.protocol == "https" ? 443 : 80;
  const std::optional<Proxy> proxy = proxyFor(c.protocol, c.host, port, read);
  std::string got;
  if (proxy) {
    got = utf16ToUtf8(proxy->shown());
    if (!proxy->authorization.empty()) got += " auth=" + proxy->authorization;
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxySettingsTest, ::testing::ValuesIn(proxyCases()),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                           return info.param.name;
                         });

// An address that cannot be used fails the fetch, and its failure shows no part of it.
TEST(ProxySettingsTest, UnusableAddressesFailWithoutShowingThem) {
  const std::string kUnencoded =
      "has an @ after a /, ? or #: percent-encode the user name and password "
      "(/ as %2F, ? as %3F, # as %23, @ as %40)";
  const std::pair<std::string, std::string> cases[] = {
      {"socks5://alice:s3cret@127.0.0.1:1080", "is not an http:// proxy"},
      {"https://alice:s3cret@127.0.0.1:1080", "is not an http:// proxy"},
      {"http://alice:s3cret@127.0.0.1:99999", "has a port out of range"},
      {"http://alice:s3cret@127.0.0.1:8o", "has a port that is not a number"},
      {"http://alice:s3cret@:8080", "has no host"},
      {"http://alice:s3cret@[::1:8080", "has an unclosed ["},
      {"http://alice:s3cret@127.0.0.1:1234567", "has a port out of range"},
      {"http://alice:s3cret@127.0.0.1:0000080", "has a port out of range"},
      {"http://alice:s3cret@127.0.0.1:0", "has a port out of range"},
      // A password's unencoded "/", "?" or "#" ends the host where a URL reads it: the user
      // name would be taken for the host, and the port for the password's start.
      {"http://alice.invalid:4711/s3cret@127.0.0.1:13131", kUnencoded},
      {"http://alice.invalid:4711?s3cret@127.0.0.1:13131", kUnencoded},
      {"http://alice.invalid:4711#s3cret@127.0.0.1:13131", kUnencoded},
      {"alice.invalid:4711/s3/cret@127.0.0.1:13131/", kUnencoded},
  };
  for (const auto& [address, why] : cases) {
    const auto read = [&address = address](const char* name) -> const char* {
      return std::string(name) == "http_proxy" ? address.c_str() : nullptr;
    };
    try {
      proxyFor("http", "a.test", 80, read);
      ADD_FAILURE() << address << " was taken";
    } catch (const EIdProxyError& failure) {
      EXPECT_EQ(utf16ToUtf8(failure.message()), "The proxy address in http_proxy " + why + ".");
    }
  }
}

TEST(ProxySettingsTest, Base64OfEveryRemainder) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

}  // namespace
}  // namespace vexlor
