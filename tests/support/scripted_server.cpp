#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vexlor::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 20;

std::string replacePort(std::string text, uint16_t port) {
  const std::string portText = std::to_string(port);
  for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at)) {
    text.replace(at, 6, portText);
    at += portText.size();
  }
  return text;
}

}  // namespace

ServerStep readRequest() { return {ServerStep::Kind::kReadRequest, {}, 0, 0}; }
ServerStep send(std::string bytes, size_t pieceSize) {
  return {ServerStep::Kind::kSend, std::move(bytes), pieceSize, 0};
}
ServerStep stall(int milliseconds) { return {ServerStep::Kind::kStall, {}, 0, milliseconds}; }
ServerStep closeConnection() { return {ServerStep::Kind::kClose, {}, 0, 0}; }
ServerStep resetConnection() { return {ServerStep::Kind::kReset, {}, 0, 0}; }

ConnectionScript replyAndClose(std::string response) {
  return {readRequest(), send(std::move(response)), closeConnection()};
}

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> scripts, std::string address,
                               int lifetimeMs)
    : address_(std::move(address)), scripts_(std::move(scripts)), lifetimeMs_(lifetimeMs) {
  const bool v6 = address_.find(':') != std::string::npos;
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr);
    length = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &a->sin_addr);
    length = sizeof(*a);
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind or listen failed on " + address_);
  }
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

std::string ScriptedServer::hostHeader() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://" + hostHeader() + std::string(path);
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedServer::pause(int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < end) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kTickMs, milliseconds)));
  }
  return !stopping_;
}

void ScriptedServer::serve() {
  const auto end = Clock::now() + std::chrono::milliseconds(lifetimeMs_);
  std::vector<int> held;
  size_t next = 0;
  while (!stopping_ && Clock::now() < end) {
    pollfd entry{listenFd_, POLLIN, 0};
    if (::poll(&entry, 1, kTickMs) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (next < scripts_.size()) {
      runScript(fd, scripts_[next++], held);
    } else {
      ::close(fd);
    }
  }
  for (int fd : held) ::close(fd);
}

void ScriptedServer::runScript(int fd, const ConnectionScript& script, std::vector<int>& held) {
  std::string received;
  for (const ServerStep& step : script) {
    switch (step.kind) {
      case ServerStep::Kind::kReadRequest: {
        while (true) {
          const size_t headEnd = received.find("\r\n\r\n");
          if (headEnd != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(received.substr(0, headEnd + 4));
            received.erase(0, headEnd + 4);
            break;
          }
          if (stopping_) {
            ::close(fd);
            return;
          }
          pollfd entry{fd, POLLIN, 0};
          if (::poll(&entry, 1, kTickMs) <= 0) continue;
          char buffer[4096];
          const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
          if (got <= 0) {
            // The client gave up; keep what came for the test to see.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!received.empty()) requests_.push_back(received);
            ::close(fd);
            return;
          }
          received.append(buffer, static_cast<size_t>(got));
        }
        break;
      }
      case ServerStep::Kind::kSend: {
        const std::string bytes = replacePort(step.bytes, port_);
        const size_t piece = step.pieceSize == 0 ? bytes.size() : step.pieceSize;
        for (size_t at = 0; at < bytes.size(); at += piece) {
          const size_t count = std::min(piece, bytes.size() - at);
          size_t sent = 0;
          while (sent < count) {
            const ssize_t n = ::send(fd, bytes.data() + at + sent, count - sent, MSG_NOSIGNAL);
            if (n <= 0) {
              ::close(fd);
              return;
            }
            sent += static_cast<size_t>(n);
          }
          if (step.pieceSize != 0 && !pause(2)) break;
        }
        break;
      }
      case ServerStep::Kind::kStall:
        pause(step.milliseconds);
        break;
      case ServerStep::Kind::kClose:
        ::close(fd);
        return;
      case ServerStep::Kind::kReset: {
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        ::close(fd);
        return;
      }
    }
  }
  held.push_back(fd);
}

uint16_t closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vexlor::testing
