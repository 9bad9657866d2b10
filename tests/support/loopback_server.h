// What the tests' loopback servers share: a listener on an ephemeral port of a loopback
// address, a thread that accepts one connection at a time until the server stops or its
// lifetime ends, and pauses that end early when it stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vexlor::testing {

class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // The number of connections accepted so far.
  int connections() const { return connections_; }
  // Stops serving, waits for the thread and closes the listener. Idempotent.
  void stop();

 protected:
  // Listens on `address` ("127.0.0.1", "127.0.0.2" or "::1"); throws when it cannot.
  LoopbackServer(const std::string& address, int lifetimeMs);
  // A derived server calls stop() in its own destructor, before its members go.
  virtual ~LoopbackServer();
  // Starts the serving thread; the last step of a derived server's constructor.
  void start();
  // One accepted connection (TCP_NODELAY set), handled on the serving thread; it owns `fd`.
  virtual void handle(int fd) = 0;
  // On the serving thread, once it stops accepting.
  virtual void finished() {}
  // Sleeps `milliseconds` in short ticks; false, at once, when the server is stopping.
  bool pause(int milliseconds);
  bool stopping() const { return stopping_; }

  static constexpr int kTickMs = 20;

 private:
  void serve();

  int listenFd_ = -1;
  uint16_t port_ = 0;
  int lifetimeMs_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace vexlor::testing
