// A loopback listener whose accept queue is full, so that a connect to it is never answered:
// the system drops the SYN of every further connection until one is accepted, and none is.
#pragma once

#include <cstdint>
#include <string>

namespace vexlor::testing {

class FullAcceptQueue {
 public:
  // Listens on `address` ("127.0.0.1", "127.0.0.2" or "::1"), on `port` (0: one the system
  // picks); throws when it cannot listen there or fill the queue.
  explicit FullAcceptQueue(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~FullAcceptQueue();
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vexlor::testing
