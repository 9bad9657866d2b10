/*
 * Plays a list of steps on each accepted connection: read a request head, send bytes, stall, close
 * or reset. The free functions build steps and scripts; the constructor stores them and starts the
 * thread, and handle() gives each connection the next script. Scripts, next_ and held_ are used by
 * the serving thread alone once it runs, while requests_ is shared with the test and guarded by
 * mutex_.
 */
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

std::string replacePort(std::string text, uint16_t port) {
  const std::string portText = std::to_string(port);
  for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at)) {
    text.replace(at, 6, portText);
    // The search resumes after the inserted digits, so the replacement is not scanned again.
    at += portText.size();
  }
  return text;
}

// Sends all of `bytes`; false when the client is gone.
bool sendWhole(int fd, std::string_view bytes) {
  // send may take only part of the bytes, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ServerStep readRequest() { return {ServerStep::Kind::kReadRequest, {}, 0, 0}; }
ServerStep send(std::string bytes, size_t pieceSize) {
  return {ServerStep::Kind::kSend, std::move(bytes), pieceSize, 0};
}
ServerStep sendRepeated(std::string piece, uint64_t times) {
  ServerStep step = send(std::move(piece));
  step.times = times;
  return step;
}
ServerStep stall(int milliseconds) { return {ServerStep::Kind::kStall, {}, 0, milliseconds}; }
ServerStep closeConnection() { return {ServerStep::Kind::kClose, {}, 0, 0}; }
ServerStep resetConnection() { return {ServerStep::Kind::kReset, {}, 0, 0}; }

ConnectionScript replyAndClose(std::string response) {
  return {readRequest(), send(std::move(response)), closeConnection()};
}

std::vector<ConnectionScript> answer(std::string response) {
  return {replyAndClose(std::move(response))};
}

std::vector<ConnectionScript> answerWith(std::vector<ServerStep> steps) {
  ConnectionScript script{readRequest()};
  script.insert(script.end(), steps.begin(), steps.end());
  return {script};
}

// The base is built before the members, so it reads address before that is moved into address_.
ScriptedServer::ScriptedServer(std::vector<ConnectionScript> scripts, std::string address,
                               int lifetimeMs)
    : LoopbackServer(address, lifetimeMs),
      address_(std::move(address)),
      scripts_(std::move(scripts)) {
  // Last, because the new thread may call handle() at once and needs the scripts in place.
  start();
}

std::string ScriptedServer::hostHeader() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port());
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://" + hostHeader() + std::string(path);
}

std::vector<std::string> ScriptedServer::requests() const {
  // Returns a copy made under the lock, as the serving thread may append while the test looks at
  // the result.
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::handle(int fd) {
  if (next_ < scripts_.size()) {
    runScript(fd, scripts_[next_++]);
  } else {
    ::close(fd);
  }
}

void ScriptedServer::finished() {
  // Runs on the serving thread after its last connection, so held_ needs no lock.
  for (int fd : held_) ::close(fd);
}

void ScriptedServer::runScript(int fd, const ConnectionScript& script) {
  // Kept for the whole script: bytes that arrive after one head stay here for the next read step,
  // so two requests sent together are recorded separately.
  std::string received;
  for (const ServerStep& step : script) {
    switch (step.kind) {
      case ServerStep::Kind::kReadRequest: {
        while (true) {
          const size_t headEnd = received.find("\r\n\r\n");
          if (headEnd != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The 4 keeps the blank line that ends the head. A request body is not part of the
            // entry; it stays in received.
            requests_.push_back(received.substr(0, headEnd + 4));
            received.erase(0, headEnd + 4);
            break;
          }
          if (stopping()) {
            ::close(fd);
            return;
          }
          pollfd entry{fd, POLLIN, 0};
          // Waits one tick at most, so that stopping() is checked again even when the client sends
          // nothing.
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
        const std::string bytes = replacePort(step.bytes, port());
        // Empty bytes give a piece of 0, which is harmless because the loop below then does not
        // run.
        const size_t piece = step.pieceSize == 0 ? bytes.size() : step.pieceSize;
        // Sends all rounds but the last, which the loop below sends: with times 3 this runs twice,
        // with times 1 not at all. Only that last round is split into pieces.
        for (uint64_t round = 1; round < step.times; ++round) {
          if (stopping() || !sendWhole(fd, bytes)) {
            ::close(fd);
            return;
          }
        }
        // With 10 bytes and a pieceSize of 4, the writes are 4, 4 and 2 bytes.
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
          // The pause, together with TCP_NODELAY, lets pieces leave separately rather than be
          // merged. When the server is stopping, the remaining pieces are dropped.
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
        // Lingering for zero seconds makes close discard unsent data and send RST in place of FIN.
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        ::close(fd);
        return;
      }
    }
  }
  // Reached only when no step closed the connection. Keeping the descriptor leaves the client
  // waiting on an open socket, while the thread goes on to accept the next one.
  held_.push_back(fd);
}

// Binds to port 0 so that the system picks a free port, reads its number, then closes the socket
// without having listened; connecting there should be refused.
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
