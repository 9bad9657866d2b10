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
  };
}

class ProxySettingsTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySettingsTest, ChoosesTheProxyTheEnvironmentNames) {
  const ProxyCase& c = GetParam();
  const auto read = [&c](const char* name) -> const char* {
    const auto found = c.environment.find(name);
    return found == c.environment.end() ? nullptr : found->second.c_str();
  };
  const std::optional<Proxy> proxy = proxyFor(c.protocol, c.host, read);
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

// An address that cannot be used fails the fetch, and its failure shows no credentials.
TEST(ProxySettingsTest, UnusableAddressesFailWithoutShowingThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"socks5://alice:s3cret@127.0.0.1:1080", "is not an http:// proxy"},
      {"https://alice:s3cret@127.0.0.1:1080", "is not an http:// proxy"},
      {"http://alice:s3cret@127.0.0.1:99999", "has a port out of range"},
      {"http://alice:s3cret@127.0.0.1:8o", "has a port that is not a number"},
      {"http://alice:s3cret@:8080", "has no host"},
      {"http://alice:s3cret@[::1:8080", "has an unclosed ["},
  };
  for (const auto& [address, why] : cases) {
    const auto read = [&address = address](const char* name) -> const char* {
      return std::string(name) == "http_proxy" ? address.c_str() : nullptr;
    };
    try {
      proxyFor("http", "a.test", read);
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
