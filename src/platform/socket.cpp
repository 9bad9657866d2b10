/*
 * Runs a TCP connection over a Linux socket and reports its failures under Windows Sockets
 * numbers. The constructor resolves the host, hands the addresses to the connecting step and keeps
 * one descriptor; sending and receiving then wait in poll before they touch the socket. A failed
 * system call passes its errno through one table to get a number, and through a second to get the
 * text of the exception. A wait that runs out in sendAll or receive is raised as EIdReadTimeout
 * instead, without a number.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/text.h"
#include "platform/connection_race.h"
#include "platform/failures.h"

namespace vexlor {
namespace {

// The text views a string literal, so a view handed out by socketErrorText stays valid for the
// whole run.
struct NumberText {
  int number;
  std::u16string_view text;
};

// The one table of socket texts.
constexpr NumberText kSocketTexts[] = {
    {10004, u"Interrupted system call."},
    {10009, u"Bad file number."},
    {10013, u"Access denied."},
    {10014, u"Buffer fault."},
    {10022, u"Invalid argument."},
    {10024, u"Too many open files."},
    {10035, u"Operation would block."},
    {10036, u"Operation now in progress."},
    {10037, u"Operation already in progress."},
    {10038, u"Socket operation on non-socket."},
    {10039, u"Destination address required."},
    {10040, u"Message too long."},
    {10041, u"Protocol wrong type for socket."},
    {10042, u"Bad protocol option."},
    {10043, u"Protocol not supported."},
    {10044, u"Socket type not supported."},
    {10045, u"Operation not supported on socket."},
    {10046, u"Protocol family not supported."},
    {10047, u"Address family not supported by protocol family."},
    {10048, u"Address already in use."},
    {10049, u"Cannot assign requested address."},
    {10050, u"Network is down."},
    {10051, u"Network is unreachable."},
    {10052, u"Net dropped connection or reset."},
    {10053, u"Software caused connection abort."},
    {10054, u"Connection reset by peer."},
    {10055, u"No buffer space available."},
    {10056, u"Socket is already connected."},
    {10057, u"Socket is not connected."},
    {10058, u"Cannot send or receive after socket is closed."},
    {10059, u"Too many references, cannot splice."},
    {10060, u"Connection timed out."},
    {10061, u"Connection refused."},
    {10062, u"Too many levels of symbolic links."},
    {10063, u"File name too long."},
    {10064, u"Host is down."},
    {10065, u"No route to host."},
    {10066, u"Directory not empty"},
    {11001, u"Host not found."},
};

struct ErrnoNumber {
  int error;
  int number;
};

// Several errno values may share a number: EPERM joins EACCES at 10013, EPIPE joins ECONNABORTED
// at 10053. EWOULDBLOCK needs no entry, because on Linux it equals EAGAIN.
constexpr ErrnoNumber kErrnoNumbers[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {EPIPE, 10053},        {ECONNRESET, 10054},      {ENOBUFS, 10055},
    {ENOMEM, 10055},       {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

[[noreturn]] void raiseFromErrno(int error) { raiseSocketError(wsaNumberFromErrno(error)); }

}  // namespace

std::u16string_view socketErrorText(int number) {
  for (const NumberText& entry : kSocketTexts) {
    if (entry.number == number) return entry.text;
  }
  return {};
}

// ECONNRESET, for example, becomes 10054 and gives "Socket Error # 10054", CR LF, "Connection
// reset by peer.". For a number without a text the message ends after the CR LF.
std::u16string socketErrorMessage(int number) {
  std::u16string message = asciiText("Socket Error # " + std::to_string(number) + "\r\n");
  message += socketErrorText(number);
  return message;
}

int wsaNumberFromErrno(int error) {
  for (const ErrnoNumber& entry : kErrnoNumbers) {
    if (entry.error == error) return entry.number;
  }
  // Linux errno values are far below 10000, so one passed through unchanged cannot be mistaken for
  // a number of the table.
  return error;
}

void raiseSocketError(int number) { throw EIdSocketError(socketErrorMessage(number)); }

TcpConnection::TcpConnection(const std::string& host, bool ipv6Literal, uint16_t port,
                             int readTimeoutMs, const Resolver& resolver)
    : readTimeoutMs_(readTimeoutMs) {
  std::vector<SocketAddress> addresses = resolver.resolve(host, ipv6Literal);
  for (SocketAddress& address : addresses) address.setPort(port);
  fd_ = connectToFirstThatAnswers(addresses, readTimeoutMs_);
  // Reads and writes wait in poll with their own time-out; the socket itself blocks again.
  const int flags = ::fcntl(fd_, F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags are written back as they were read.
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // errno is saved first because closing may overwrite it. The close is explicit because a
    // constructor that throws never gets its destructor run.
    const int error = errno;
    close();
    raiseFromErrno(error);
  }
}

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // A server that reads nothing cannot hold the client longer than the read time-out.
    if (!waitFor(POLLOUT, readTimeoutMs_)) throw EIdReadTimeout(u"Read timed out.");
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // end the program. MSG_DONTWAIT is needed because the socket blocks: a large send could
    // otherwise outlast the time-out.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      raiseFromErrno(errno);
    }
    // send may take only part: of 10000 bytes it may accept 4000, and the next round offers the
    // other 6000. Each round waits with a fresh time-out, so the limit applies to a stall, not to
    // the whole transfer.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool TcpConnection::waitReadable(int milliseconds) { return waitFor(POLLIN, milliseconds); }

bool TcpConnection::waitWritable(int milliseconds) { return waitFor(POLLOUT, milliseconds); }

bool TcpConnection::waitFor(short events, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool unbounded = milliseconds < 0;
  // The deadline is fixed once, so a wait that signals interrupt resumes with the time left
  // instead of starting over.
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
    // poll also reports errors and hang-ups here, so true means that the next call on the socket
    // has something to report, not that it will succeed.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) raiseFromErrno(errno);
  }
}

// The capacity must be above zero, since a result of 0 is taken as the peer's close.
size_t TcpConnection::receive(char* buffer, size_t capacity) {
  if (!waitReadable(readTimeoutMs_)) throw EIdReadTimeout(u"Read timed out.");
  while (true) {
    const ssize_t got = ::recv(fd_, buffer, capacity, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    raiseFromErrno(errno);
  }
}

void TcpConnection::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Resetting the descriptor makes a second close, such as the destructor's, do nothing; the
    // system may have given the old number to another file by then.
    fd_ = -1;
  }
}

}  // namespace vexlor
