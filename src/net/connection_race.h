// Connecting to the first of several addresses that answers, as RFC 8305 (Happy Eyeballs v2)
// describes: attempts start one after another, each while the earlier ones still wait.
#pragma once

#include <chrono>
#include <vector>

#include "net/resolver.h"

namespace vexlor {

// The wait before the next attempt starts while the earlier ones have not connected: the
// Connection Attempt Delay that RFC 8305 recommends.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// Connects to one of `addresses` (ports set), tried in their order: the first attempt at once,
// each next one kAttemptDelay after the one before it, or at once when an attempt fails. The
// first connection made is kept and every other attempt is closed. Returns the connected
// socket, non-blocking, which the caller owns.
// Raises EIdSocketError: when every attempt failed, with the failure that came last; when
// `timeoutMs` passes before a connection is made (all attempts together), with 10060
// "Connection timed out.". A negative `timeoutMs` waits without bound.
int connectToFirstThatAnswers(const std::vector<SocketAddress>& addresses, int timeoutMs);

}  // namespace vexlor
