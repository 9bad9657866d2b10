// Plain TCP connections for the page fetch, each to the first address of its host that
// answers. Their failures carry Windows Sockets numbers (base/failure_messages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure_messages.h"
#include "net/byte_stream.h"
#include "net/resolver.h"

namespace vexlor {

// One connected TCP socket. Every failure is EIdSocketError, except a wait for data that
// outlasts the read time-out, which is EIdReadTimeout "Read timed out.".
class TcpConnection : public ByteStream {
 public:
  // Resolves `host` with `resolver` (every address, IPv6 and IPv4, in the resolver's order; the
  // system's resolver finds names under ".invalid" nowhere, without a lookup) and connects to
  // the first address that answers: a new attempt every 250 ms while none has connected, or at
  // once after one fails (connectToFirstThatAnswers). All attempts together end within
  // `readTimeoutMs`, or fail with 10060 "Connection timed out."; when all fail first, the
  // failure is the one that came last. A negative `readTimeoutMs` waits without bound.
  TcpConnection(const std::string& host, bool ipv6Literal, uint16_t port, int readTimeoutMs,
                const Resolver& resolver = systemResolver());
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Sends everything; a server that takes nothing for the read time-out ends it with
  // EIdReadTimeout.
  void sendAll(std::string_view bytes) override;
  // Reads what is there, up to `capacity` bytes, waiting at most the read time-out for the
  // first byte. 0 means the peer closed the connection.
  size_t receive(char* buffer, size_t capacity) override;
  // Whether data (or the peer's close) arrives within `milliseconds`; a negative value waits
  // without bound.
  bool waitReadable(int milliseconds) override;
  // Whether the socket takes more bytes within `milliseconds`.
  bool waitWritable(int milliseconds);
  // Closes the socket, sending FIN to the peer. Never raises.
  void close() noexcept override;
  bool isOpen() const { return fd_ >= 0; }
  // The socket, for a TLS session that runs on it; the connection keeps owning it.
  int handle() const { return fd_; }

 private:
  bool waitFor(short events, int milliseconds);

  int fd_ = -1;
  int readTimeoutMs_;
};

}  // namespace vexlor
