/*
 * Opens a TCP listener in the constructor, so the port is known and clients can queue before
 * start() launches the thread. That thread polls, accepts and hands each socket to the derived
 * handle(), one at a time, then calls finished(). stopping_ is the one signal between the threads:
 * stop() sets it, and serve() and pause() look at it between short waits.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vexlor::testing {

using Clock = std::chrono::steady_clock;

LoopbackServer::LoopbackServer(const std::string& address, int lifetimeMs)
    : lifetimeMs_(lifetimeMs) {
  const bool v6 = address.find(':') != std::string::npos;
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool parsed = false;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    parsed = inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1 &&
             IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
    length = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    parsed = inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1 &&
             (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    length = sizeof(*a);
  }
  // Tests listen on loopback only.
  if (!parsed || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    // The destructor does not run when a constructor throws, so the listener is closed by hand
    // first.
    throw std::runtime_error("bind or listen failed on " + address);
  }
  // The zeroed storage asked for port 0, so only the bound socket can tell which port the system
  // picked.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  thread_ = std::thread([this] { serve(); });
}

void LoopbackServer::stop() {
  // The order matters: the flag ends the loop, the join waits for it, and only then is the
  // descriptor closed, since serve() still polls it until the join returns.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

bool LoopbackServer::pause(int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < end) {
    if (stopping_) return false;
    // The end is checked between ticks, so a pause can overrun by part of one: 50 ms takes three
    // ticks of 20, about 60 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kTickMs, milliseconds)));
  }
  return !stopping_;
}

void LoopbackServer::serve() {
  const auto end = Clock::now() + std::chrono::milliseconds(lifetimeMs_);
  while (!stopping_ && Clock::now() < end) {
    pollfd entry{listenFd_, POLLIN, 0};
    if (::poll(&entry, 1, kTickMs) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before handle() runs, so the number includes a connection still being served.
    ++connections_;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    handle(fd);
  }
  finished();
}

}  // namespace vexlor::testing
