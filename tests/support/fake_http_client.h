// An HTTP client that records what the routines ask of it and answers from a script.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8_validation.h"
#include "http/http_client.h"

namespace vexlor::testing {

// A page text as the client makes it, from UTF-16 (an unpaired surrogate becomes U+FFFD).
inline PageText pageTextOf(std::u16string_view text) {
  PageText page{bytesOf(utf16ToUtf8(text)), 0};
  page.utf16Length = checkUtf8(page.text.view()).utf16Length;
  return page;
}

struct FakeFetch {
  std::u16string url;
  bool handleRedirects = false;
  bool useTls = false;
};

class FakeHttpClient : public HttpClient {
 public:
  // What each Get does: give back a body, or raise a failure; code and text as given.
  struct Answer {
    std::u16string body;
    int32_t code = 200;
    std::u16string text = u"HTTP/1.1 200 OK";
    std::function<void()> fail;  // raises instead of answering when set
    // What Details gives after Get; an empty finalUrl stands for the url that Get was given.
    FetchDetails details;
  };

  FakeHttpClient(std::vector<FakeFetch>* log, Answer answer)
      : log_(log), answer_(std::move(answer)) {}

  void HandleRedirects(bool follow) override { handleRedirects_ = follow; }
  void UseTls(bool tls) override { useTls_ = tls; }
  void DecodeAsBrowser(bool) override {}
  PageText Get(const std::u16string& url) override {
    {
      // The clients of a run over a list share one log from their worker threads.
      static std::mutex logMutex;
      const std::lock_guard lock(logMutex);
      log_->push_back({url, handleRedirects_, useTls_});
    }
    details_ = answer_.details;
    if (details_.finalUrl.empty()) details_.finalUrl = url;
    if (answer_.fail) {
      code_ = answer_.code;
      text_ = answer_.text;
      answer_.fail();
    }
    code_ = answer_.code;
    text_ = answer_.text;
    return pageTextOf(answer_.body);
  }
  int32_t ResponseCode() const override { return code_; }
  std::u16string ResponseText() const override { return text_; }
  const FetchDetails& Details() const override { return details_; }
  void Disconnect() noexcept override {}

 private:
  std::vector<FakeFetch>* log_;
  Answer answer_;
  bool handleRedirects_ = false;
  bool useTls_ = false;
  int32_t code_ = -1;
  std::u16string text_;
  FetchDetails details_;
};

}  // namespace vexlor::testing
