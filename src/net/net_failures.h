// The byte streams' own failure messages: a read or write that waited too long, and TLS that
// could not start or verify. The socket texts are base's (failure_messages.h).
#pragma once

#include <cstdint>

#include "base/failure_messages.h"

namespace vexlor {

enum class NetFailure : uint8_t {
  kReadTimedOut,           // EIdReadTimeout
  kTlsCouldNotStart,       // EIdTLSHandshakeFailed
  kTlsClosedInHandshake,   // EIdTLSHandshakeFailed
  kNoVerifiedCertificate,  // EIdTLSCertificateRejected
};

// Raises the failure of `text`'s kind with its message.
[[noreturn]] void raise(NetFailure text);

}  // namespace vexlor
