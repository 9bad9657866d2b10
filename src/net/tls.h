// TLS connections for https addresses, on OpenSSL 3: TLS 1.2 or later, the server's chain
// verified against the system's trust store and its certificate checked against the host name
// or address that the target gave. Verification cannot be turned off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_stream.h"
#include "net/socket.h"

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;
struct x509_store_ctx_st;
struct evp_pkey_st;
struct bio_st;
struct ssl_session_st;

namespace vexlor {

// Frees an OpenSSL object of the kinds this code holds, for std::unique_ptr.
struct OpenSslFree {
  void operator()(ssl_st* session) const noexcept;
  void operator()(ssl_ctx_st* context) const noexcept;
  void operator()(bio_st* bio) const noexcept;
  void operator()(ssl_session_st* session) const noexcept;
};

// The sessions that servers gave in finished handshakes, by the host name (as sent in SNI and
// checked against the certificate, or the address) and port they were made with, so that a
// later connection to the same server resumes one instead of making a full handshake: a TLS
// 1.3 ticket is offered once, a TLS 1.2 session as long as it is kept. A session is offered
// to the same name and port only; the certificate's name is checked on a resumed connection
// too. Safe to share between threads.
class TlsSessionCache {
 public:
  TlsSessionCache() = default;
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  // The sessions held for `host` and `port`.
  size_t held(const std::string& host, uint16_t port) const;

 private:
  friend class TlsConnection;
  using Session = std::unique_ptr<ssl_session_st, OpenSslFree>;
  static std::string keyOf(const std::string& host, uint16_t port);
  // Keeps a resumable session (taking it over); the oldest of a key, or some key, give way.
  void store(const std::string& key, Session session);
  // A session to offer, the caller's own reference; null when none is held.
  Session take(const std::string& key);

  // Bounds on what is held: a few sessions for each server (TLS 1.3 servers send two tickets
  // after a handshake), and servers without end in a long run.
  static constexpr size_t kPerServer = 4;
  static constexpr size_t kServers = 1024;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Session>> sessions_;
};

}  // namespace vexlor

namespace vexlor {

class TlsConnection : public ByteStream {
 public:
  // Connects as TcpConnection does, then runs the handshake: SNI with `host` (not for an
  // address), the chain verified through OpenSSL's default paths (which honour SSL_CERT_FILE
  // and SSL_CERT_DIR), `host` matched against the certificate's DNS names, or an address
  // against its IP addresses. Nothing is sent over the session before all of that succeeded.
  // Raises what TcpConnection raises; EIdReadTimeout when one wait of the handshake outlasts
  // the read time-out; EIdTLSCertificateRejected when verification fails, with the reason in
  // plain words; EIdTLSHandshakeFailed for every other failed handshake. With `sessions`, the
  // handshake offers a session held there for the host and port, and the sessions the server
  // gives are kept there; without it no session outlives its connection.
  TlsConnection(const std::string& host, bool ipv6Literal, uint16_t port, int readTimeoutMs,
                TlsSessionCache* sessions = nullptr);
  // The same handshake over a connection already made (a proxy's tunnel to `port` of `host`),
  // to be done by `deadline`.
  TlsConnection(std::unique_ptr<TcpConnection> tcp, const std::string& host, bool ipv6Literal,
                int readTimeoutMs, std::chrono::steady_clock::time_point deadline,
                TlsSessionCache* sessions = nullptr, uint16_t port = 0);
  ~TlsConnection() override;
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // Each wait for the socket is bounded by the read time-out. A session failure after the
  // handshake raises EIdTLSError; a reset raises EIdSocketError.
  void sendAll(std::string_view bytes) override;
  // 0 once the peer closed, with close_notify or without; `closeConfirmed` tells which.
  size_t receive(char* buffer, size_t capacity) override;
  // True also when only a close or a failure arrived: the next `receive` reports it.
  bool waitReadable(int milliseconds) override;
  bool closeConfirmed() const override { return state_ == State::kClosedWithNotify; }
  // Whether the handshake resumed a session instead of making a full one.
  bool resumed() const { return resumed_; }
  // Sends close_notify when the socket takes it at once, then closes; so does the destructor.
  // Never raises.
  void close() noexcept override;

 private:
  enum class State { kOpen, kClosedWithNotify, kClosedWithoutNotify, kFailed };

  // The one client context of the run, made by the first https connection.
  static ssl_ctx_st* runContext();
  // Records the first certificate that fails verification, to name it in the failure.
  static int onVerify(int preverified, x509_store_ctx_st* store);
  // Notes that the server asked for a client certificate; none is sent.
  static int onClientCertificateRequest(ssl_st* session, x509_st** certificate, evp_pkey_st** key);
  static std::u16string clientCertificateMessage(unsigned long error);
  // Keeps a session the server gave in the connection's cache, when it has one.
  static int onNewSession(ssl_st* session, ssl_session_st* made);

  void handshake(bool ipv6Literal);

  // The longest the next wait for the socket may last; raises EIdReadTimeout once the
  // handshake's deadline has passed.
  int allowedWaitMs() const;
  template <typename Call>
  bool runWaiting(Call call, int& error, int& savedErrno);
  [[noreturn]] void handshakeFailed(int error, int savedErrno);
  // Reads a failed session call's outcome into `state_` (and the failure to raise).
  void noteFailure(int error, int savedErrno);
  [[noreturn]] void raiseFailure() const;
  void release() noexcept;

  std::unique_ptr<TcpConnection> tcp_;
  std::unique_ptr<ssl_st, OpenSslFree> session_;
  int readTimeoutMs_;
  // While the handshake runs: when the connect and the handshake must be done.
  std::optional<std::chrono::steady_clock::time_point> handshakeDeadline_;
  std::string host_;
  State state_ = State::kOpen;
  int socketNumber_ = 0;            // kFailed: a socket failure's number, else 0
  std::u16string failure_;          // kFailed with no socket number: the failure's message
  bool failedInHandshake_ = false;  // kFailed: the server refused the handshake after all
  std::string rejectedSubject_;     // as the certificate's bytes came; empty when none failed
  std::string rejectedIssuer_;      // the issuer's name of that certificate
  bool clientCertificateRequested_ = false;
  TlsSessionCache* sessions_ = nullptr;
  std::string sessionKey_;  // the cache's key of this server, set by the handshake
  uint16_t port_ = 0;
  bool resumed_ = false;
};

}  // namespace vexlor
