// A loopback HTTP server for tests of many connections at once: each accepted connection is
// served on a thread of its own, request after request (kept alive until the client closes),
// with answers made by a function of the request's number. It records how many connections
// were open at the same time, and when each request arrived; answers may be held back until
// the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace vexlor::testing {

class ConcurrentServer : public LoopbackServer {
 public:
  using Clock = std::chrono::steady_clock;
  // The answer to the request numbered `index` (0 for the first the server received).
  using Answer = std::function<std::string(int index)>;

  // Answers every request with `answer`, each after `answerDelayMs`; with `held`, no answer
  // goes before release().
  explicit ConcurrentServer(Answer answer, std::string address = "127.0.0.1", int answerDelayMs = 0,
                            bool held = false, int lifetimeMs = 30000);
  ~ConcurrentServer() override;

  std::string url(const std::string& path = "/") const;
  // Lets the held answers go, and every later one at once.
  void release();
  // The most connections that were open at one time.
  int mostAtOnce() const;
  // When each request head arrived, in order of arrival.
  std::vector<Clock::time_point> requestTimes() const;
  int requests() const;

 private:
  void handle(int fd) override;
  void finished() override;
  void serveConnection(int fd);

  Answer answer_;
  std::string address_;
  int answerDelayMs_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
  int open_ = 0;
  int mostAtOnce_ = 0;
  std::vector<Clock::time_point> requestTimes_;
  std::vector<std::thread> threads_;
};

// A response with a body of `body` and its Content-Length, kept alive.
std::string keptAliveResponse(const std::string& body, const std::string& status = "200 OK",
                              const std::string& moreFields = "");

}  // namespace vexlor::testing
