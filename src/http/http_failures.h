// The HTTP client's own failure messages: the framing and bounds of a response, the target's
// address, the fetch's bounds on size and time, and the proxy's failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/failure_messages.h"

namespace vexlor {

enum class HttpFailure : uint8_t {
  kConnectionClosed,          // EIdConnClosedGracefully
  kMaxLineLength,             // EIdReadLnMaxLineLengthExceeded
  kInvalidChunkSize,          // EIdHTTPFramingError
  kInvalidContentLength,      // EIdHTTPFramingError
  kConflictingContentLength,  // EIdHTTPFramingError
  kMissingChunkLineEnd,       // EIdHTTPFramingError
  kChunkFramingTooLarge,      // EIdHTTPFramingError
  kHeadTooLarge,              // EIdHTTPLimitExceeded
  kTrailerTooLarge,           // EIdHTTPLimitExceeded
  kTooManyInterimResponses,   // EIdHTTPLimitExceeded
  kUnknownProtocol,           // EIdUnknownProtocol
  kIOHandlerInvalid,          // EIdIOHandlerPropInvalid
  kHostRequired,              // EIdHostRequired (no message)
  kTlsCutBeforeBodyEnd,       // EIdTLSError
  kTooManyRedirects,          // ETooManyRedirects
};

// Raises the failure of `text`'s kind with its message.
[[noreturn]] void raise(HttpFailure text);

// Raises EIdPageTooLarge "Page too large: more than N bytes.".
[[noreturn]] void raisePageTooLarge(size_t maxPageLength);

// Raises EIdFetchTimeout "Fetch took longer than N seconds." (N as given: "1.5"; "1 second.").
[[noreturn]] void raiseFetchTimeout(std::u16string_view seconds);

// The ways a proxy fails; each message names the proxy by `shown` (host and port, never a
// password) and adds `detail` where the way has one.
enum class ProxyFailure : uint8_t {
  kUnreachable,       // "Proxy P: " and the socket failure's message
  kFailed,            // "Proxy P: " and the failure's kind and message, as an error line
  kRefusedTunnel,     // "Proxy P refused the tunnel: " and its status line
  kRefusedRequest,    // "Proxy P refused the request: " and its status line
  kEarlyTunnelBytes,  // "Proxy P sent bytes before the tunnel was open."
};
[[noreturn]] void raiseProxyError(ProxyFailure way, std::u16string_view shown,
                                  std::u16string_view detail = {});
// Raises EIdProxyError "The proxy address in VARIABLE WHY." for an address that cannot be read.
[[noreturn]] void raiseUnreadableProxy(std::string_view variable, std::string_view why);

}  // namespace vexlor
