// A loopback HTTP server for tests that answers with exact canned bytes and records the bytes
// of every request it receives. It serves one script per accepted connection, in order, on its
// own thread, and stops by itself: at its destruction or when its lifetime is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace vexlor::testing {

struct ServerStep {
  enum class Kind { kReadRequest, kSend, kStall, kClose, kReset };
  Kind kind = Kind::kClose;
  std::string bytes;     // kSend; "{port}" is replaced by the server's port
  size_t pieceSize = 0;  // kSend: bytes per write with a short pause between; 0 = one write
  int milliseconds = 0;  // kStall
  uint64_t times = 1;    // kSend: the bytes are sent this many times over
};

// Waits for a request's head (up to the empty line) and records it.
ServerStep readRequest();
ServerStep send(std::string bytes, size_t pieceSize = 0);
// Sends `piece` `times` times over, for bodies far larger than a test could hold; it ends early
// when the client closes.
ServerStep sendRepeated(std::string piece, uint64_t times);
// Sends nothing for a while (cut short when the server stops).
ServerStep stall(int milliseconds);
// Closes the connection with FIN.
ServerStep closeConnection();
// Closes the connection with RST (SO_LINGER 0).
ServerStep resetConnection();

using ConnectionScript = std::vector<ServerStep>;
// The usual exchange: read the request, send `response`, close.
ConnectionScript replyAndClose(std::string response);
// A server of one connection that reads the request, sends `response` and closes.
std::vector<ConnectionScript> answer(std::string response);
// A server of one connection that reads the request, then takes `steps`.
std::vector<ConnectionScript> answerWith(std::vector<ServerStep> steps);

class ScriptedServer : public LoopbackServer {
 public:
  // Listens on `address` ("127.0.0.1", "127.0.0.2" or "::1") on an ephemeral port. A script
  // that ends without closing leaves its connection open until the server stops; connections
  // beyond the scripts are closed at once.
  explicit ScriptedServer(std::vector<ConnectionScript> scripts, std::string address = "127.0.0.1",
                          int lifetimeMs = 30000);
  ~ScriptedServer() override { stop(); }

  // "http://address:port" followed by `path`; IPv6 addresses in brackets.
  std::string url(std::string_view path = "/") const;
  // "address:port" as a Host header shows it.
  std::string hostHeader() const;
  // The request heads received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void handle(int fd) override;
  void finished() override;
  void runScript(int fd, const ConnectionScript& script);

  std::string address_;
  std::vector<ConnectionScript> scripts_;
  size_t next_ = 0;        // the script of the next connection
  std::vector<int> held_;  // connections whose script ended without closing
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A loopback port on which nothing listens.
uint16_t closedLoopbackPort();

}  // namespace vexlor::testing
