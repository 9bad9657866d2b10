// A TLS server on loopback for tests: it takes TLS connections with a certificate made for the
// tests and relays each one's plain bytes to a ScriptedServer, so every scripted exchange can
// also be served over TLS. It records what each handshake brought (the SNI name) and can stall
// at a chosen point of the handshake. One connection at a time, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

struct ssl_ctx_st;

namespace vexlor::testing {

struct TlsFrontOptions {
  // A certificate of tests/certificates/ by name ("localhost" for localhost.pem and .key).
  std::string certificate = "localhost";
  // Sends the intermediate CA with the certificate.
  bool withIntermediate = false;
  // The highest TLS version (as OpenSSL numbers it); 0 leaves the library's. An old version
  // also lowers the security level so the server can speak it at all.
  int maxVersion = 0;
  // When the backend closes, close_notify goes before the TCP close; false cuts without it.
  bool closeNotify = true;
  // The handshake stops after `stallAfterFlights` whole flights and the first `stallBytes`
  // bytes of the next one; then the server sends nothing more. -1: no stall.
  int stallAfterFlights = -1;
  size_t stallBytes = 0;
  // Asks the client for a certificate and refuses a handshake without one.
  bool requireClientCertificate = false;
};

class TlsFront : public LoopbackServer {
 public:
  explicit TlsFront(TlsFrontOptions options = {}, int lifetimeMs = 30000);
  ~TlsFront() override;

  // Where the plain bytes go; set before the client connects.
  void setBackend(uint16_t port) { backendPort_ = port; }
  // The SNI name of each completed handshake, in order ("" when none was sent).
  std::vector<std::string> serverNames() const;
  int handshakes() const { return handshakes_; }
  // How many of those resumed a session instead of a full handshake.
  int resumedHandshakes() const { return resumedHandshakes_; }
  // How many clients ended their session with close_notify.
  int closeNotifies() const { return closeNotifies_; }

 private:
  void handle(int fd) override;
  void finished() override;

  TlsFrontOptions options_;
  ssl_ctx_st* context_ = nullptr;
  std::atomic<uint16_t> backendPort_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumedHandshakes_{0};
  std::atomic<int> closeNotifies_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> serverNames_;
};

// The path of a file in tests/certificates/.
std::string testCertificate(const std::string& file);

}  // namespace vexlor::testing
