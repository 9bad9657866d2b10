// Every failure message the program words itself, in one table: a fixed text with its kind, and
// the few messages built from a value (a socket number, an errno, a proxy's name). The texts of
// certificate checks stay beside the TLS code, keyed by the TLS library's own reason codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failures.h"

namespace vexlor {

enum class FailureText : uint8_t {
  kReadTimedOut,              // EIdReadTimeout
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
  kOutOfMemory,               // EOutOfMemory
  kTlsCouldNotStart,          // EIdTLSHandshakeFailed
  kTlsClosedInHandshake,      // EIdTLSHandshakeFailed
  kNoVerifiedCertificate,     // EIdTLSCertificateRejected
  kTlsCutBeforeBodyEnd,       // EIdTLSError
  kUnknownElementType,        // EOleException
  kDocumentOutOfMemory,       // EOleException
  kInterfaceNotSupported,     // EIntfCastError
  kNullIntoOleStr,            // EVariantTypeCastError
};

// The message of `text`, as the failure shows it.
std::u16string_view failureMessage(FailureText text);
// Raises the failure of `text`'s kind with its message.
[[noreturn]] void raise(FailureText text);

// Socket failures carry a Windows Sockets number: "Socket Error # N", CR LF, and its text.
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaHostNotFound = 11001;
// The text of a Windows Sockets number; empty for a number the table does not hold.
std::u16string_view socketErrorText(int number);
// "Socket Error # N" CR LF and the text.
std::u16string socketErrorMessage(int number);
// The Windows Sockets number for a Linux errno value; the errno itself when none fits.
int wsaNumberFromErrno(int error);
// Raises EIdSocketError with the message of `number`.
[[noreturn]] void raiseSocketError(int number);

// Raises EInOutError "I/O error N" for the errno value `error`.
[[noreturn]] void raiseInOutError(int error);
// Whether the failure is a write to a pipe that no one reads any more (I/O error 32): the
// reader has gone, so there is no one left to tell.
bool isClosedPipe(const Exception& failure);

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
