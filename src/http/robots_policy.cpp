#include "http/robots_policy.h"

namespace vexlor {
namespace {

class AllOrNothing : public RobotsPolicy {
 public:
  explicit AllOrNothing(bool allows) : allows_(allows) {}
  bool allowed(std::string_view) const override { return allows_; }

 private:
  bool allows_;
};

}  // namespace

std::unique_ptr<const RobotsPolicy> robotsPolicyOf(std::optional<int> status, std::string_view body,
                                                   std::string_view userAgent) {
  if (!status || (*status >= 500 && *status <= 599)) return std::make_unique<AllOrNothing>(false);
  if (*status >= 200 && *status <= 299) {
    // The rules of the body for productToken(userAgent) are read by the robots library; until
    // it comes, a 2xx body allows everything.
    static_cast<void>(body);
    static_cast<void>(userAgent);
    return std::make_unique<AllOrNothing>(true);
  }
  return std::make_unique<AllOrNothing>(true);
}

std::string_view productToken(std::string_view userAgent) {
  const size_t end = userAgent.find_first_of("/ \t");
  return userAgent.substr(0, end);
}

}  // namespace vexlor
