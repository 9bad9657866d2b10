// How long a Retry-After value asks to wait: delta-seconds, or an HTTP-date in any of its three
// forms taken against the current time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "http/host_pool.h"

namespace vexlor {
namespace {

struct RetryAfterValue {
  std::string value;
  std::optional<long long> seconds;  // none: no wait
};

// 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
constexpr std::time_t kNow = 784111777 - 10;

TEST(RetryAfterDelayTest, ReadsSecondsAndDates) {
  const RetryAfterValue cases[] = {
      {"120", 120},
      {" 5\t", 5},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"99999999999999999999", 1000000000},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 10},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 10},
      {"Sun Nov  6 08:49:37 1994", 10},
      {"Sun, 06 Nov 1994 08:49:27 GMT", std::nullopt},  // now: no wait
      {"Sat, 05 Nov 1994 08:49:37 GMT", std::nullopt},  // past
  };
  for (const RetryAfterValue& c : cases) {
    const std::optional<std::chrono::seconds> delay = retryAfterDelay(c.value, kNow);
    if (c.seconds) {
      ASSERT_TRUE(delay) << c.value;
      EXPECT_EQ(delay->count(), *c.seconds) << c.value;
    } else {
      EXPECT_FALSE(delay) << c.value;
    }
  }
}

}  // namespace
}  // namespace vexlor
