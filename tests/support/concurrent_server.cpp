#include "support/concurrent_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vexlor::testing {

ConcurrentServer::ConcurrentServer(Answer answer, std::string address, int answerDelayMs, bool held,
                                   int lifetimeMs)
    : LoopbackServer(address, lifetimeMs),
      answer_(std::move(answer)),
      address_(std::move(address)),
      answerDelayMs_(answerDelayMs),
      held_(held) {
  start();
}

ConcurrentServer::~ConcurrentServer() {
  release();
  stop();
}

std::string ConcurrentServer::url(const std::string& path) const {
  const bool v6 = address_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port()) + path;
}

void ConcurrentServer::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

int ConcurrentServer::mostAtOnce() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostAtOnce_;
}

std::vector<ConcurrentServer::Clock::time_point> ConcurrentServer::requestTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestTimes_;
}

int ConcurrentServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(requestTimes_.size());
}

void ConcurrentServer::handle(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  mostAtOnce_ = std::max(mostAtOnce_, ++open_);
  threads_.emplace_back([this, fd] { serveConnection(fd); });
}

void ConcurrentServer::finished() {
  release();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void ConcurrentServer::serveConnection(int fd) {
  std::string received;
  char buffer[4096];
  while (!stopping()) {
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, kTickMs) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;  // the client closed
      received.append(buffer, static_cast<size_t>(got));
      continue;
    }
    received.erase(0, end + 4);
    int index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      index = static_cast<int>(requestTimes_.size());
      requestTimes_.push_back(Clock::now());
      while (held_ && !stopping()) {
        released_.wait_for(lock, std::chrono::milliseconds(kTickMs));
      }
    }
    if (answerDelayMs_ > 0 && !pause(answerDelayMs_)) break;
    const std::string response = answer_(index);
    size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (sent < response.size()) break;
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
}

std::string keptAliveResponse(const std::string& body, const std::string& status,
                              const std::string& moreFields) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         moreFields + "\r\n" + body;
}

}  // namespace vexlor::testing
