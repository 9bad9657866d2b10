#include "net/resolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/failures.h"

namespace vexlor {
namespace {

// The system's resolver gives a literal as its own one address, and a name under ".invalid"
// not at all.
TEST(SystemResolverTest, GivesLiteralsAsThemselves) {
  struct Literal {
    std::string host;
    bool ipv6Literal;
    int family;
  };
  for (const Literal& c : {Literal{"127.0.0.1", false, AF_INET},
                           Literal{"127.0.0.2", false, AF_INET}, Literal{"::1", true, AF_INET6}}) {
    SCOPED_TRACE(c.host);
    const std::vector<SocketAddress> addresses = systemResolver().resolve(c.host, c.ipv6Literal);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].family(), c.family);
    EXPECT_EQ(addresses[0].text(), c.host);
  }
  EXPECT_THROW(systemResolver().resolve("x.invalid", false), EIdSocketError);
}

}  // namespace
}  // namespace vexlor
