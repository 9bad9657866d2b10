#include "net/connection_race.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/socket.h"

namespace vexlor {
namespace {

using Clock = std::chrono::steady_clock;

// The sockets of the attempts under way; those still held when it goes are closed.
class Attempts {
 public:
  Attempts() = default;
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;
  ~Attempts() {
    for (const pollfd& entry : entries_) ::close(entry.fd);
  }

  void add(int fd) { entries_.push_back(pollfd{fd, POLLOUT, 0}); }
  bool empty() const { return entries_.empty(); }
  std::vector<pollfd>& entries() { return entries_; }
  // Takes the socket at `index` out of the attempts, without closing it.
  int release(size_t index) {
    const int fd = entries_[index].fd;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return fd;
  }
  void close(size_t index) { ::close(release(index)); }

 private:
  std::vector<pollfd> entries_;  // in the order the attempts started
};

// Milliseconds from now until `when`, rounded up so that a wait does not end just before it;
// 0 when it has passed.
int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

int connectToFirstThatAnswers(const std::vector<SocketAddress>& addresses, int timeoutMs) {
  const bool bounded = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  Attempts attempts;
  size_t next = 0;                // the address of the next attempt
  bool startNow = false;          // after a failure, while other attempts wait
  Clock::time_point nextStart{};  // when the next attempt is due without a failure
  int lastError = 0;
  while (true) {
    if (next < addresses.size() && (startNow || attempts.empty() || Clock::now() >= nextStart)) {
      const SocketAddress& address = addresses[next++];
      startNow = false;
      nextStart = Clock::now() + kAttemptDelay;
      // Without blocking, so that no attempt waits longer than the time-out allows: the
      // system's own time-out (minutes) would let a peer whose accept queue is full hold the
      // fetch.
      const int fd =
          ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
      if (fd < 0) {
        lastError = errno;
        startNow = true;
        continue;
      }
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        return fd;
      }
      if (errno == EINPROGRESS || errno == EINTR) {
        attempts.add(fd);
      } else {
        lastError = errno;
        ::close(fd);
        startNow = true;
      }
      continue;
    }
    if (attempts.empty()) {
      if (lastError == 0) raiseSocketError(kWsaHostNotFound);  // no address at all
      raiseSocketError(wsaNumberFromErrno(lastError));
    }

    int wait = bounded ? millisecondsUntil(deadline) : -1;
    if (next < addresses.size()) {
      const int untilNext = millisecondsUntil(nextStart);
      wait = wait < 0 ? untilNext : std::min(wait, untilNext);
    }
    std::vector<pollfd>& entries = attempts.entries();
    const int ready = ::poll(entries.data(), entries.size(), wait);
    if (ready < 0 && errno != EINTR) raiseSocketError(wsaNumberFromErrno(errno));
    // Every attempt that has ended, in the order they started: the first connected one wins.
    for (size_t i = 0; ready > 0 && i < entries.size();) {
      if (entries[i].revents == 0) {
        ++i;
        continue;
      }
      int error = 0;
      socklen_t length = sizeof(error);
      if (getsockopt(entries[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0) return attempts.release(i);
      lastError = error;
      attempts.close(i);
      startNow = true;
    }
    // When the last attempt has failed by now, its failure is the answer, not the time-out.
    const bool underWay = !attempts.empty() || next < addresses.size();
    if (bounded && underWay && Clock::now() >= deadline) raiseSocketError(kWsaTimedOut);
  }
}

}  // namespace vexlor
