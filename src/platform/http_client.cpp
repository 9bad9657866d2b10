#include "platform/http_client.h"

#include "platform/failures.h"

namespace vexlor {
namespace {

// Placeholder until the real client lands: every fetch fails before anything is sent.
class UnavailableHttpClient : public HttpClient {
 public:
  void HandleRedirects(bool) override {}
  std::u16string Get(const std::u16string&) override { throw EIdUnknownProtocol(u"Unknown Protocol"); }
  int32_t ResponseCode() const override { return -1; }
  std::u16string ResponseText() const override { return {}; }
  void Disconnect() noexcept override {}
};

}  // namespace

std::unique_ptr<HttpClient> createIdHttp(int) { return std::make_unique<UnavailableHttpClient>(); }

}  // namespace vexlor
