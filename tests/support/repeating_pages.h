// Pages whose JSON report would repeat a long part of the page once per element: the shapes the
// bound of a report line is for, shared by the tests that show it.
#pragma once

#include <cstddef>
#include <string>

#include "support/strings.h"

namespace vexlor::testing {

// The smallest element whose SRC value resolves to its base URL and one byte more.
inline const std::string kShortImage = "<img src=x>";

// A page of at most `bytes` bytes, within a few of it: a base element whose href is a third of
// the page, then images whose SRC value is "x".
inline std::string longBasePage(size_t bytes) {
  const std::string base = "<base href=\"http://127.0.0.1/" + std::string(bytes / 3, 'a') + "/\">";
  return base + repeated(kShortImage, (bytes - base.size()) / kShortImage.size());
}

// A page of at most `bytes` bytes of such images alone, whose SRC values repeat the page's own
// address.
inline std::string shortImagesPage(size_t bytes) {
  return repeated(kShortImage, bytes / kShortImage.size());
}

// An HTTP/1.1 200 response of an HTML page with its length.
inline std::string htmlResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace vexlor::testing
