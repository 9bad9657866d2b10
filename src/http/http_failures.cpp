#include "http/http_failures.h"

#include <string>
#include <utility>

#include "base/text.h"

namespace vexlor {
namespace {

// The HTTP client's table, in the order of `HttpFailure`.
constexpr FixedFailure<HttpFailure> kHttpFailures[] = {
    {HttpFailure::kConnectionClosed, raiseAs<EIdConnClosedGracefully>,
     u"Connection Closed Gracefully."},
    {HttpFailure::kMaxLineLength, raiseAs<EIdReadLnMaxLineLengthExceeded>,
     u"Max line length exceeded."},
    {HttpFailure::kInvalidChunkSize, raiseAs<EIdHTTPFramingError>, u"Invalid chunk size."},
    {HttpFailure::kInvalidContentLength, raiseAs<EIdHTTPFramingError>, u"Invalid Content-Length."},
    {HttpFailure::kConflictingContentLength, raiseAs<EIdHTTPFramingError>,
     u"Conflicting Content-Length values."},
    {HttpFailure::kMissingChunkLineEnd, raiseAs<EIdHTTPFramingError>,
     u"Missing line end after chunk data."},
    {HttpFailure::kChunkFramingTooLarge, raiseAs<EIdHTTPFramingError>, u"Chunk framing too large."},
    {HttpFailure::kHeadTooLarge, raiseAs<EIdHTTPLimitExceeded>, u"Response head too large."},
    {HttpFailure::kTrailerTooLarge, raiseAs<EIdHTTPLimitExceeded>, u"Trailer section too large."},
    {HttpFailure::kTooManyInterimResponses, raiseAs<EIdHTTPLimitExceeded>,
     u"Too many interim responses."},
    {HttpFailure::kUnknownProtocol, raiseAs<EIdUnknownProtocol>, u"Unknown Protocol"},
    {HttpFailure::kIOHandlerInvalid, raiseAs<EIdIOHandlerPropInvalid>,
     u"IOHandler value is not valid"},
    {HttpFailure::kHostRequired, raiseAs<EIdHostRequired>, u""},
    {HttpFailure::kTlsCutBeforeBodyEnd, raiseAs<EIdTLSError>,
     u"The server ended the connection without TLS close_notify before the end of the body was "
     u"known."},
    {HttpFailure::kTooManyRedirects, raiseAs<ETooManyRedirects>,
     u"Too many redirects: more than 14."},
};
// A new enumerator needs its row at the same position in the table, or the build stops here.
static_assert(listsInOrder(kHttpFailures),
              "kHttpFailures must list every HttpFailure in its order");

}  // namespace

void raise(HttpFailure text) { raiseFrom(kHttpFailures, text); }

// Serves both checks of the limit, on the body's bytes as they arrive and on the decoded text, so
// the message names only the limit and not the size reached.
void raisePageTooLarge(size_t maxPageLength) {
  std::u16string message = u"Page too large: more than ";
  message += asciiText(std::to_string(maxPageLength));
  message += u" bytes.";
  throw EIdPageTooLarge(std::move(message));
}

// The singular is chosen by comparing text, not a number: "1" gives "1 second.", while "1.5" and
// even "1.0" give "seconds.".
void raiseFetchTimeout(std::u16string_view seconds) {
  std::u16string message = u"Fetch took longer than ";
  message += seconds;
  message += seconds == u"1" ? u" second." : u" seconds.";
  throw EIdFetchTimeout(std::move(message));
}

// Both texts are copied in unchanged, so a server's status line must be made printable by the
// caller, as tunnelThrough does. For kRefusedTunnel, a proxy shown as "p:8080" and the detail
// "HTTP/1.1 403 Forbidden" give "Proxy p:8080 refused the tunnel: HTTP/1.1 403 Forbidden".
void raiseProxyError(ProxyFailure way, std::u16string_view shown, std::u16string_view detail) {
  std::u16string message = u"Proxy ";
  message += shown;
  switch (way) {
    case ProxyFailure::kUnreachable:
    case ProxyFailure::kFailed:
      message += u": ";
      break;
    case ProxyFailure::kRefusedTunnel:
      message += u" refused the tunnel: ";
      break;
    case ProxyFailure::kRefusedRequest:
      message += u" refused the request: ";
      break;
    // This sentence is already complete, and the detail is still appended after the switch, so
    // callers leave it empty here.
    case ProxyFailure::kEarlyTunnelBytes:
      message += u" sent bytes before the tunnel was open.";
      break;
  }
  message += detail;
  throw EIdProxyError(std::move(message));
}

// The reason continues the sentence and brings no full stop of its own: "http_proxy" with "has no
// host" would read "The proxy address in http_proxy has no host."
void raiseUnreadableProxy(std::string_view variable, std::string_view why) {
  std::string message = "The proxy address in ";
  message += variable;
  message += ' ';
  message += why;
  message += '.';
  throw EIdProxyError(asciiText(message));
}

}  // namespace vexlor
