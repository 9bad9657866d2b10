// Plain TCP connections for the page fetch, and the socket failure with its Windows Sockets
// number: "Socket Error # N", CR LF, and the text of that number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexlor {

inline constexpr int kWsaConnectionReset = 10054;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnectionRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;

// The text of a Windows Sockets number; empty for a number the table does not hold.
std::u16string_view socketErrorText(int number);
// "Socket Error # N" CR LF and the text.
std::u16string socketErrorMessage(int number);
// The Windows Sockets number for a Linux errno value; the errno itself when none fits.
int wsaNumberFromErrno(int error);
// Raises EIdSocketError with the message of `number`.
[[noreturn]] void raiseSocketError(int number);

// One connected TCP socket. Every failure is EIdSocketError, except a wait for data that
// outlasts the read time-out, which is EIdReadTimeout "Read timed out.".
class TcpConnection {
 public:
  // Resolves `host` (IPv4 only, first address; an IPv6 literal over IPv6) and connects. A
  // connection not made within `readTimeoutMs` fails with 10060 "Connection timed out.".
  // Names under ".invalid" fail as unresolvable without a lookup.
  // A negative `readTimeoutMs` waits without bound.
  TcpConnection(const std::string& host, bool ipv6Literal, uint16_t port, int readTimeoutMs);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Sends everything; a server that takes nothing for the read time-out ends it with
  // EIdReadTimeout.
  void sendAll(std::string_view bytes);
  // Reads what is there, up to `capacity` bytes, waiting at most the read time-out for the
  // first byte. 0 means the peer closed the connection.
  size_t receive(char* buffer, size_t capacity);
  // Whether data (or the peer's close) arrives within `milliseconds`; a negative value waits
  // without bound.
  bool waitReadable(int milliseconds);
  // Closes the socket, sending FIN to the peer. Never raises.
  void close() noexcept;
  bool isOpen() const { return fd_ >= 0; }

 private:
  bool waitFor(short events, int milliseconds);

  int fd_ = -1;
  int readTimeoutMs_;
};

}  // namespace vexlor
