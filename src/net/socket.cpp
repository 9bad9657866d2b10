#include "net/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/failure_messages.h"
#include "base/text.h"
#include "net/connection_race.h"
#include "net/net_failures.h"

namespace vexlor {
namespace {

[[noreturn]] void raiseFromErrno(int error) { raiseSocketError(wsaNumberFromErrno(error)); }

}  // namespace

TcpConnection::TcpConnection(const std::string& host, bool ipv6Literal, uint16_t port,
                             int readTimeoutMs, const Resolver& resolver)
    : readTimeoutMs_(readTimeoutMs) {
  std::vector<SocketAddress> addresses = resolver.resolve(host, ipv6Literal);
  for (SocketAddress& address : addresses) address.setPort(port);
  fd_ = connectToFirstThatAnswers(addresses, readTimeoutMs_);
  // Reads and writes wait in poll with their own time-out; the socket itself blocks again.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Closing can overwrite errno, so it is saved first. The destructor does not run when the
    // constructor throws, so the socket is closed here.
    const int error = errno;
    close();
    raiseFromErrno(error);
  }
}

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // Sent at once while the socket has room; a wait only when it has none.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) raiseFromErrno(errno);
      // A server that reads nothing cannot hold the client longer than the read time-out.
      if (!waitFor(POLLOUT, readTimeoutMs_)) raise(NetFailure::kReadTimedOut);
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool TcpConnection::waitReadable(int milliseconds) { return waitFor(POLLIN, milliseconds); }

bool TcpConnection::waitWritable(int milliseconds) { return waitFor(POLLOUT, milliseconds); }

// The deadline is fixed once, so a poll cut short by a signal resumes with what is left: of 1000
// ms, interrupted after 300, about 700.
bool TcpConnection::waitFor(short events, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool unbounded = milliseconds < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(unbounded ? 0 : milliseconds);
  while (true) {
    int wait = -1;
    if (!unbounded) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    pollfd entry{fd_, events, 0};
    const int ready = ::poll(&entry, 1, wait);
    // Errors and hang-ups count as ready too; the send or recv that follows reports them.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) raiseFromErrno(errno);
  }
}

size_t TcpConnection::receive(char* buffer, size_t capacity) {
  // Bytes already here (the caller has mostly waited for them) are taken without a wait; else
  // they are due within the read time-out.
  while (true) {
    const ssize_t got = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) raiseFromErrno(errno);
    if (!waitReadable(readTimeoutMs_)) raise(NetFailure::kReadTimedOut);
  }
}

void TcpConnection::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing.
    fd_ = -1;
  }
}

}  // namespace vexlor
