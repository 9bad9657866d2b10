// Failures are exceptions of named kinds deriving from `Exception`. The kind name is what the
// user sees at the start of an error line, so each kind carries its own name as text.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vexlor {

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message) : message_(std::move(message)) {}
  // The name shown before ": " on the error line.
  virtual std::u16string_view kindName() const = 0;
  const std::u16string& message() const { return message_; }
  const char* what() const noexcept override { return "vexlor::Exception"; }

 private:
  std::u16string message_;
};

#define VEXLOR_FAILURE_KIND(Name)                                       \
  class Name : public Exception {                                       \
   public:                                                              \
    using Exception::Exception;                                         \
    std::u16string_view kindName() const override { return u## #Name; } \
  }

// Console.
VEXLOR_FAILURE_KIND(EInOutError);

// Page fetch.
VEXLOR_FAILURE_KIND(EIdUnknownProtocol);
VEXLOR_FAILURE_KIND(EIdIOHandlerPropInvalid);
VEXLOR_FAILURE_KIND(EIdHostRequired);
VEXLOR_FAILURE_KIND(EIdSocketError);
VEXLOR_FAILURE_KIND(EIdConnClosedGracefully);
VEXLOR_FAILURE_KIND(EIdReadLnMaxLineLengthExceeded);
VEXLOR_FAILURE_KIND(EIdHTTPProtocolException);
VEXLOR_FAILURE_KIND(EIdReadTimeout);
// A fetch that did not end within the bound on its whole time (--max-time).
VEXLOR_FAILURE_KIND(EIdFetchTimeout);
// A body whose end can no longer be known: a bad chunk size, chunk data without a line end,
// a Content-Length that is not a number or that differs from another one; or a chunked body
// whose framing outweighs its data past the client's bound.
VEXLOR_FAILURE_KIND(EIdHTTPFramingError);
// A response past one of the client's bounds: a head or trailer section too large, too many
// interim responses.
VEXLOR_FAILURE_KIND(EIdHTTPLimitExceeded);
// A proxy that cannot be reached, refuses a tunnel or a request, or whose address cannot be
// read; the message names it by host and port alone.
VEXLOR_FAILURE_KIND(EIdProxyError);
// A chain of redirects longer than the client follows; the JSON report's failure only (the
// text report shows the last redirect's empty page without a word).
VEXLOR_FAILURE_KIND(ETooManyRedirects);
// A page longer than a document can hold.
VEXLOR_FAILURE_KIND(EIdPageTooLarge);
// Memory ran out while one page was fetched or parsed; the run goes on with the next target.
VEXLOR_FAILURE_KIND(EOutOfMemory);
// TLS: a handshake that did not complete; a certificate that did not pass verification; a
// session that failed, or was cut without close_notify, after the handshake.
VEXLOR_FAILURE_KIND(EIdTLSHandshakeFailed);
VEXLOR_FAILURE_KIND(EIdTLSCertificateRejected);
VEXLOR_FAILURE_KIND(EIdTLSError);

}  // namespace vexlor
