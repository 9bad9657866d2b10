#include "net/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/failure_messages.h"
#include "base/text.h"
#include "net/net_failures.h"

namespace vexlor {
namespace {

// A certificate name's text, for the terminal: 7-bit, then without controls (applied by the
// caller, as for all text that came from the peer).
std::string nameText(X509_NAME* name) {
  const std::unique_ptr<BIO, OpenSslFree> out(BIO_new(BIO_s_mem()));
  if (!out) return {};
  // The name's bytes as they are: the terminal rule, not the library's escapes, decides what
  // is shown of them.
  const unsigned long flags = XN_FLAG_RFC2253 & ~(ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_CTRL);
  X509_NAME_print_ex(out.get(), name, 0, flags);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string subjectOf(X509* certificate) {
  if (certificate == nullptr) return {};
  return nameText(X509_get_subject_name(certificate));
}

std::string issuerOf(X509* certificate) {
  if (certificate == nullptr) return {};
  return nameText(X509_get_issuer_name(certificate));
}

std::string verificationReason(long code, const std::string& host, const std::string& issuer) {
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "The certificate has expired.";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "The certificate is not valid yet.";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "The certificate is not valid for the host name " + host + ".";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "The certificate is not valid for the address " + host + ".";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "The certificate is self-signed and not trusted.";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "The certificate's chain ends in a root that is not trusted.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      // Most often a server that sends its certificate without the intermediate ones that
      // lead to a trusted root: browsers may have those cached, a command-line client does not.
      return "The certificate's issuer " + (issuer.empty() ? std::string() : "(" + issuer + ") ") +
             "is not trusted; the server may not be sending its intermediate certificates.";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "The certificate's signature does not match its issuer.";
    case X509_V_ERR_INVALID_CA:
      return "A certificate in the chain may not issue certificates.";
    case X509_V_ERR_INVALID_PURPOSE:
      return "The certificate is not meant for a server.";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return "The certificate's key or signature is too weak to trust.";
    default:
      return std::string("The certificate was not accepted (") +
             X509_verify_cert_error_string(code) + ").";
  }
}

// The plain-words reason of a failed handshake, from the library's last error.
std::string handshakeReason(unsigned long error) {
  const int reason = ERR_GET_REASON(error);
  const char* text = ERR_reason_error_string(error);
  const std::string detail = text != nullptr ? std::string(" (") + text + ")" : "";
  if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
    switch (reason) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_VERSION_TOO_LOW:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        return "The server offers no TLS version from 1.2 on" + detail + ".";
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_UNEXPECTED_MESSAGE:
      case SSL_R_UNEXPECTED_RECORD:
      case SSL_R_LENGTH_MISMATCH:
      case SSL_R_LENGTH_TOO_SHORT:
      case SSL_R_BAD_PACKET_LENGTH:
        return "The server did not answer in TLS" + detail + ".";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "The server closed the connection during the TLS handshake.";
      default:
        // Alerts that the server sent have their own range of reasons.
        if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
          return "The server refused the TLS handshake" + detail + ".";
        }
        break;
    }
  }
  return "The TLS handshake failed" + detail + ".";
}

bool isIpv4Literal(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

void OpenSslFree::operator()(ssl_st* session) const noexcept { SSL_free(session); }
void OpenSslFree::operator()(ssl_ctx_st* context) const noexcept { SSL_CTX_free(context); }
void OpenSslFree::operator()(bio_st* bio) const noexcept { BIO_free(bio); }
void OpenSslFree::operator()(ssl_session_st* session) const noexcept { SSL_SESSION_free(session); }

std::string TlsSessionCache::keyOf(const std::string& host, uint16_t port) {
  return host + " " + std::to_string(port);
}

size_t TlsSessionCache::held(const std::string& host, uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sessions_.find(keyOf(host, port));
  return found == sessions_.end() ? 0 : found->second.size();
}

void TlsSessionCache::store(const std::string& key, Session session) {
  std::vector<Session> dropped;  // freed after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) {
    if (sessions_.size() >= kServers) {
      dropped = std::move(sessions_.begin()->second);
      sessions_.erase(sessions_.begin());
    }
    found = sessions_.emplace(key, std::vector<Session>()).first;
  }
  std::vector<Session>& held = found->second;
  if (held.size() >= kPerServer) {
    dropped.push_back(std::move(held.front()));
    held.erase(held.begin());
  }
  held.push_back(std::move(session));
}

TlsSessionCache::Session TlsSessionCache::take(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end() || found->second.empty()) return nullptr;
  std::vector<Session>& held = found->second;
  // The newest first. A TLS 1.3 ticket is offered once (a second use would let the connections
  // be linked); a TLS 1.2 session stays for the next connection, since resuming it brings no
  // new one.
  if (SSL_SESSION_get_protocol_version(held.back().get()) >= TLS1_3_VERSION) {
    Session session = std::move(held.back());
    held.pop_back();
    if (held.empty()) sessions_.erase(found);
    return session;
  }
  SSL_SESSION_up_ref(held.back().get());
  return Session(held.back().get());
}

int TlsConnection::onNewSession(ssl_st* session, ssl_session_st* made) {
  auto* self = static_cast<TlsConnection*>(SSL_get_app_data(session));
  if (self == nullptr || self->sessions_ == nullptr || SSL_SESSION_is_resumable(made) != 1) {
    return 0;  // the library frees it
  }
  self->sessions_->store(self->sessionKey_, TlsSessionCache::Session(made));
  return 1;
}

int TlsConnection::onVerify(int preverified, x509_store_ctx_st* store) {
  if (preverified == 1) return 1;
  auto* session =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self =
      session != nullptr ? static_cast<TlsConnection*>(SSL_get_app_data(session)) : nullptr;
  if (self != nullptr && self->rejectedSubject_.empty()) {
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    self->rejectedSubject_ = subjectOf(certificate);
    self->rejectedIssuer_ = issuerOf(certificate);
  }
  return 0;
}

int TlsConnection::onClientCertificateRequest(ssl_st* session, x509_st** /*certificate*/,
                                              evp_pkey_st** /*key*/) {
  auto* self = static_cast<TlsConnection*>(SSL_get_app_data(session));
  if (self != nullptr) self->clientCertificateRequested_ = true;
  return 0;  // none is sent
}

ssl_ctx_st* TlsConnection::runContext() {
  // Made, and the trust store loaded, when the first https connection of the run is: never in a
  // run without https. Made after the library's own start, so it is freed before the library's
  // clean-up at exit.
  static const std::unique_ptr<SSL_CTX, OpenSslFree> context = [] {
    std::unique_ptr<SSL_CTX, OpenSslFree> made(SSL_CTX_new(TLS_client_method()));
    if (!made) raise(NetFailure::kTlsCouldNotStart);
    if (SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION) != 1) {
      raise(NetFailure::kTlsCouldNotStart);
    }
    // The system's trust store; OpenSSL's default paths give way to SSL_CERT_FILE and
    // SSL_CERT_DIR when they are set. A store that fails to load leaves nothing trusted, which
    // verification then reports.
    SSL_CTX_set_default_verify_paths(made.get());
    SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, &TlsConnection::onVerify);
    SSL_CTX_set_client_cert_cb(made.get(), &TlsConnection::onClientCertificateRequest);
    // The sessions servers give go to the cache of their connection, if it has one, never to
    // the library's own store.
    SSL_CTX_set_session_cache_mode(made.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(made.get(), &TlsConnection::onNewSession);
    return made;
  }();
  return context.get();
}

TlsConnection::TlsConnection(const std::string& host, bool ipv6Literal, uint16_t port,
                             int readTimeoutMs, TlsSessionCache* sessions)
    : readTimeoutMs_(readTimeoutMs), host_(host), sessions_(sessions), port_(port) {
  // The connect and the handshake together end within the read time-out: a server that sends
  // its handshake a byte at a time, each within the time-out, cannot hold the fetch for long.
  if (readTimeoutMs >= 0) {
    handshakeDeadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs);
  }
  tcp_ = std::make_unique<TcpConnection>(host, ipv6Literal, port, readTimeoutMs);
  handshake(ipv6Literal);
}

TlsConnection::TlsConnection(std::unique_ptr<TcpConnection> tcp, const std::string& host,
                             bool ipv6Literal, int readTimeoutMs,
                             std::chrono::steady_clock::time_point deadline,
                             TlsSessionCache* sessions, uint16_t port)
    : tcp_(std::move(tcp)),
      readTimeoutMs_(readTimeoutMs),
      host_(host),
      sessions_(sessions),
      port_(port) {
  if (readTimeoutMs >= 0) handshakeDeadline_ = deadline;
  handshake(ipv6Literal);
}

void TlsConnection::handshake(bool ipv6Literal) {
  try {
    session_.reset(SSL_new(runContext()));
    if (!session_) raise(NetFailure::kTlsCouldNotStart);
    SSL* session = session_.get();
    SSL_set_app_data(session, this);
    // Read the socket in blocks of up to 64 KB, not one record header and one record at a
    // time: a large page then takes a fraction of the system calls. Bytes read ahead wait in
    // the session, which waitReadable asks before it polls the socket.
    SSL_set_read_ahead(session, 1);
    SSL_set_default_read_buffer_len(session, 64 * 1024);

    // A name's final dot is not part of it for SNI or for matching the certificate, and names
    // are sent in lower case, as they are compared.
    std::string name = ipv6Literal ? host_ : lowerAscii(host_);
    if (!ipv6Literal && name.size() > 1 && name.back() == '.') name.pop_back();
    // What the certificate is checked against must be in place, or nothing would be checked:
    // each of these failing ends the connection. A name is matched only against the DNS names
    // of the certificate, never its subject's common name, as browsers do.
    bool checkSet = false;
    if (ipv6Literal || isIpv4Literal(name)) {
      checkSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), name.c_str()) == 1;
    } else {
      SSL_set_hostflags(session,
                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      checkSet = SSL_set_tlsext_host_name(session, name.c_str()) == 1 &&
                 SSL_set1_host(session, name.c_str()) == 1;
    }
    if (!checkSet) {
      throw EIdTLSHandshakeFailed(
          printableAscii("The name " + name + " could not be set for the certificate check."));
    }
    host_ = name;
    if (sessions_ != nullptr) {
      sessionKey_ = TlsSessionCache::keyOf(name, port_);
      const TlsSessionCache::Session offered = sessions_->take(sessionKey_);
      // SSL_set_session takes its own reference; a session the library will not use is only
      // not offered.
      if (offered) SSL_set_session(session, offered.get());
    }

    // Non-blocking, so that every wait is a poll that the read time-out bounds.
    const int fd = tcp_->handle();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (SSL_set_fd(session, fd) != 1) {
      raise(NetFailure::kTlsCouldNotStart);
    }
    int error = 0;
    int savedErrno = 0;
    if (!runWaiting([session] { return SSL_connect(session); }, error, savedErrno)) {
      handshakeFailed(error, savedErrno);
    }
    handshakeDeadline_.reset();
    // The callback rejects every failure, so a completed handshake has a verified peer; this
    // only guards against a library that completes one without a certificate.
    if (SSL_get_verify_result(session) != X509_V_OK ||
        SSL_get0_peer_certificate(session) == nullptr) {
      raise(NetFailure::kNoVerifiedCertificate);
    }
    resumed_ = SSL_session_reused(session) == 1;
    // A resumed handshake brings no certificate to verify: the session's was verified for this
    // name when it was made, and the name is checked against it again here all the same.
    if (resumed_) {
      X509* peer = SSL_get0_peer_certificate(session);
      const bool address = ipv6Literal || isIpv4Literal(name);
      const bool matches = address ? X509_check_ip_asc(peer, name.c_str(), 0) == 1
                                   : X509_check_host(peer, name.c_str(), name.size(),
                                                     X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                                         X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                                                     nullptr) == 1;
      if (!matches) {
        throw EIdTLSCertificateRejected(printableAscii(verificationReason(
            address ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH, name, "")));
      }
    }
  } catch (...) {
    release();
    throw;
  }
}

TlsConnection::~TlsConnection() { close(); }

int TlsConnection::allowedWaitMs() const {
  if (!handshakeDeadline_) return readTimeoutMs_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        *handshakeDeadline_ - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) raise(NetFailure::kReadTimedOut);
  return static_cast<int>(std::min<long long>(left, readTimeoutMs_));
}

template <typename Call>
bool TlsConnection::runWaiting(Call call, int& error, int& savedErrno) {
  while (true) {
    ERR_clear_error();
    errno = 0;
    const int result = call();
    if (result > 0) return true;
    savedErrno = errno;
    error = SSL_get_error(session_.get(), result);
    if (error == SSL_ERROR_WANT_READ) {
      if (!tcp_->waitReadable(allowedWaitMs())) raise(NetFailure::kReadTimedOut);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!tcp_->waitWritable(allowedWaitMs())) raise(NetFailure::kReadTimedOut);
    } else {
      return false;
    }
  }
}

void TlsConnection::handshakeFailed(int error, int savedErrno) {
  SSL* session = session_.get();
  const long verified = SSL_get_verify_result(session);
  if (verified != X509_V_OK) {
    std::string message = verificationReason(verified, host_, rejectedIssuer_);
    if (!rejectedSubject_.empty()) message += " Subject: " + rejectedSubject_;
    throw EIdTLSCertificateRejected(printableAscii(message));
  }
  const unsigned long last = ERR_peek_last_error();
  if (error == SSL_ERROR_SYSCALL && last == 0) {
    if (savedErrno != 0 && savedErrno != EAGAIN) raiseSocketError(wsaNumberFromErrno(savedErrno));
    if (clientCertificateRequested_) throw EIdTLSHandshakeFailed(clientCertificateMessage(0));
    raise(NetFailure::kTlsClosedInHandshake);
  }
  if (clientCertificateRequested_) throw EIdTLSHandshakeFailed(clientCertificateMessage(last));
  throw EIdTLSHandshakeFailed(printableAscii(handshakeReason(last)));
}

std::u16string TlsConnection::clientCertificateMessage(unsigned long error) {
  const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return printableAscii(std::string("The server asks for a client certificate, which vexlor does "
                                    "not send") +
                        (text != nullptr ? std::string(" (") + text + ")" : std::string()) + ".");
}

void TlsConnection::noteFailure(int error, int savedErrno) {
  const unsigned long last = ERR_peek_last_error();
  if (error == SSL_ERROR_ZERO_RETURN) {
    state_ = State::kClosedWithNotify;
  } else if ((error == SSL_ERROR_SYSCALL && last == 0 && savedErrno == 0) ||
             (ERR_GET_LIB(last) == ERR_LIB_SSL &&
              ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    state_ = State::kClosedWithoutNotify;
  } else if (error == SSL_ERROR_SYSCALL && last == 0) {
    state_ = State::kFailed;
    socketNumber_ = wsaNumberFromErrno(savedErrno);
  } else if (clientCertificateRequested_ && ERR_GET_LIB(last) == ERR_LIB_SSL &&
             ERR_GET_REASON(last) >= SSL_AD_REASON_OFFSET) {
    // Over TLS 1.3 the client's side of the handshake is done before the server has judged its
    // (empty) certificate; the server's refusal arrives as an alert at the first read.
    state_ = State::kFailed;
    failure_ = clientCertificateMessage(last);
    failedInHandshake_ = true;
  } else {
    state_ = State::kFailed;
    const char* text = ERR_reason_error_string(last);
    failure_ = printableAscii(std::string("The TLS session failed (") +
                              (text != nullptr ? text : "unknown reason") + ").");
  }
}

void TlsConnection::raiseFailure() const {
  if (socketNumber_ != 0) raiseSocketError(socketNumber_);
  if (failedInHandshake_) throw EIdTLSHandshakeFailed(failure_);
  throw EIdTLSError(failure_);
}

void TlsConnection::sendAll(std::string_view bytes) {
  if (session_ == nullptr) raiseSocketError(wsaNumberFromErrno(ESHUTDOWN));
  while (!bytes.empty()) {
    if (state_ == State::kFailed) raiseFailure();
    if (state_ != State::kOpen) raiseSocketError(wsaNumberFromErrno(EPIPE));
    size_t written = 0;
    int error = 0;
    int savedErrno = 0;
    if (!runWaiting(
            [&] { return SSL_write_ex(session_.get(), bytes.data(), bytes.size(), &written); },
            error, savedErrno)) {
      noteFailure(error, savedErrno);
      continue;
    }
    bytes.remove_prefix(written);
  }
}

size_t TlsConnection::receive(char* buffer, size_t capacity) {
  if (state_ == State::kFailed) raiseFailure();
  if (state_ != State::kOpen || session_ == nullptr) return 0;
  size_t got = 0;
  int error = 0;
  int savedErrno = 0;
  if (runWaiting([&] { return SSL_read_ex(session_.get(), buffer, capacity, &got); }, error,
                 savedErrno)) {
    return got;
  }
  noteFailure(error, savedErrno);
  if (state_ == State::kFailed) raiseFailure();
  return 0;
}

bool TlsConnection::waitReadable(int milliseconds) {
  if (state_ != State::kOpen || session_ == nullptr || SSL_has_pending(session_.get()) == 1)
    return true;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    int wait = -1;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    if (!tcp_->waitReadable(wait)) return false;
    // Records without data (a session ticket, a key update) make the socket readable too; only
    // data, a close or a failure counts.
    char probe = 0;
    size_t got = 0;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_peek_ex(session_.get(), &probe, 1, &got);
    if (result > 0) return true;
    const int savedErrno = errno;
    const int error = SSL_get_error(session_.get(), result);
    if (error == SSL_ERROR_WANT_READ) {
      if (wait == 0) return false;
      continue;
    }
    if (error == SSL_ERROR_WANT_WRITE) return true;
    noteFailure(error, savedErrno);
    return true;
  }
}

void TlsConnection::close() noexcept {
  if (session_ != nullptr && state_ == State::kOpen && SSL_is_init_finished(session_.get())) {
    // One try, without waiting: a peer that takes nothing cannot hold the disconnect.
    ERR_clear_error();
    SSL_shutdown(session_.get());
  }
  release();
}

void TlsConnection::release() noexcept {
  session_.reset();
  if (tcp_) tcp_->close();
  ERR_clear_error();
}

}  // namespace vexlor
