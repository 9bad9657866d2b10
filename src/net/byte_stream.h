// The connection a fetch talks over: a plain TCP socket or a TLS session on one. The HTTP
// client sees only this, so the request and the response are read and written the same way
// over both.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexlor {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Sends everything; a peer that takes nothing for the read time-out ends it with
  // EIdReadTimeout.
  virtual void sendAll(std::string_view bytes) = 0;
  // Reads what is there, up to `capacity` bytes, waiting at most the read time-out for the
  // first byte. 0 means the peer closed the connection.
  virtual size_t receive(char* buffer, size_t capacity) = 0;
  // Whether data (or the peer's close) arrives within `milliseconds`; a negative value waits
  // without bound.
  virtual bool waitReadable(int milliseconds) = 0;
  // Whether a close that `receive` reported is known to come from the peer. TCP cannot tell a
  // close from a cut, so it vouches for every close; TLS only for one after close_notify.
  virtual bool closeConfirmed() const { return true; }
  // Ends the connection, notifying the peer. Never raises.
  virtual void close() noexcept = 0;
};

}  // namespace vexlor
