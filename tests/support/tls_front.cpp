/*
 * Ends TLS on a loopback port and relays the plain bytes to and from a backend on another. The
 * session never touches the socket: it reads from and writes to two memory BIOs, and `handle`
 * moves the bytes between them and the client, which lets it count the handshake's flights and
 * stop inside one. A connection goes through handshake, recording, connection to the backend, then
 * relaying until a side closes or the server stops. The counters are atomic and the names are
 * guarded by `mutex_`, so a test can read them while the server runs.
 */
#include "support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vexlor::testing {
namespace {

bool sendAllTo(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
    // could end the whole test program.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string drain(BIO* out) {
  std::string bytes(BIO_ctrl_pending(out), '\0');
  if (!bytes.empty()) BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

int connectToBackend(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void resetAndClose(int fd) {
  // Lingering for zero seconds makes close send RST and drop unsent data, where a plain close
  // would normally send FIN.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(fd);
}

}  // namespace

std::string testCertificate(const std::string& file) {
  return std::string(VEXLOR_SOURCE_DIR) + "/tests/certificates/" + file;
}

TlsFront::TlsFront(TlsFrontOptions options, int lifetimeMs)
    : LoopbackServer("127.0.0.1", lifetimeMs), options_(std::move(options)) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  if (options_.maxVersion != 0) {
    // For TLS 1.1, say, minimum and maximum become the same, so the server speaks that version
    // alone; for TLS 1.2 and later only the maximum is set.
    if (options_.maxVersion < TLS1_2_VERSION) {
      SSL_CTX_set_security_level(context_, 0);
      SSL_CTX_set_cipher_list(context_, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(context_, options_.maxVersion);
    }
    SSL_CTX_set_max_proto_version(context_, options_.maxVersion);
  }
  const std::string name = options_.certificate;
  if (SSL_CTX_use_certificate_file(context_, testCertificate(name + ".pem").c_str(),
                                   SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, testCertificate(name + ".key").c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when the constructor throws, so each failure from here on frees
    // the context itself.
    SSL_CTX_free(context_);
    throw std::runtime_error("cannot load the test certificate " + name);
  }
  if (options_.requireClientCertificate) {
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (options_.withIntermediate) {
    FILE* file = fopen(testCertificate("intermediate-ca.pem").c_str(), "r");
    X509* intermediate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) fclose(file);
    // On success the context owns the certificate; only on failure must it be freed here, and
    // X509_free accepts null.
    if (intermediate == nullptr || SSL_CTX_add0_chain_cert(context_, intermediate) != 1) {
      X509_free(intermediate);
      SSL_CTX_free(context_);
      throw std::runtime_error("cannot load the intermediate CA");
    }
  }

  // Comes last because `handle` needs the finished context.
  start();
}

TlsFront::~TlsFront() {
  // Must precede the free, since `handle` creates its sessions from this context.
  stop();
  SSL_CTX_free(context_);
}

std::vector<std::string> TlsFront::serverNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverNames_;
}

void TlsFront::finished() {
  ERR_clear_error();
  OPENSSL_thread_stop();
}

void TlsFront::handle(int fd) {
  SSL* session = SSL_new(context_);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The session now owns both BIOs, and SSL_free releases them with it.
  SSL_set_bio(session, in, out);
  SSL_set_accept_state(session);
  int backend = -1;
  int flights = 0;
  bool established = false;
  char buffer[16384];

  // Sends what the session wrote; false once the planned stall has begun.
  const auto flush = [&]() -> bool {
    const std::string bytes = drain(out);
    if (bytes.empty()) return true;
    // With `stallAfterFlights` 1 and `stallBytes` 5, the first non-empty output goes out whole and
    // raises `flights` to 1; of the second, 5 bytes go out and the connection then stays silent.
    // Empty output returns earlier and is not counted.
    if (!established && options_.stallAfterFlights == flights) {
      sendAllTo(fd, bytes.data(), std::min(bytes.size(), options_.stallBytes));
      while (pause(kTickMs)) {
      }
      return false;
    }
    if (!established) ++flights;
    return sendAllTo(fd, bytes.data(), bytes.size());
  };
  // Reads from the client into the session; false when the client closed or the server stops.
  const auto receive = [&]() -> bool {
    while (!stopping()) {
      pollfd entry{fd, POLLIN, 0};
      // Waiting one tick at a time lets the loop notice `stopping()` even when the client is
      // silent.
      if (::poll(&entry, 1, kTickMs) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return false;
      BIO_write(in, buffer, static_cast<int>(got));
      return true;
    }
    return false;
  };

  while (true) {
    const int result = SSL_do_handshake(session);
    // Flushing before looking at the result sends the alert of a failed handshake too, and counts
    // the last output of a successful one as a flight, as `established` is still false.
    if (!flush()) break;
    if (result == 1) {
      established = true;
      break;
    }
    if (SSL_get_error(session, result) != SSL_ERROR_WANT_READ || !receive()) break;
  }
  if (established) {
    const char* name = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before `handshakes_` is raised, so a test that sees n handshakes also finds n
      // names.
      serverNames_.push_back(name != nullptr ? name : "");
    }
    if (SSL_session_reused(session) == 1) ++resumedHandshakes_;
    ++handshakes_;
    // The backend sees a connection only after a completed handshake; a failed one uses up none of
    // its scripts.
    backend = connectToBackend(backendPort_);
  }
  // Relays what the session holds of the client's data; false once the client is done.
  const auto relayClientData = [&]() -> bool {
    while (true) {
      // One read from the socket can bring several TLS records, and poll cannot see those already
      // inside the session, so this reads until the session wants more input.
      const int n = SSL_read(session, buffer, sizeof(buffer));
      if (n > 0) {
        if (!sendAllTo(backend, buffer, static_cast<size_t>(n))) return false;
        continue;
      }
      const int error = SSL_get_error(session, n);
      if (error == SSL_ERROR_ZERO_RETURN) ++closeNotifies_;
      return error == SSL_ERROR_WANT_READ;
    }
  };
  // The client's first data may have come in the same read as the end of its handshake.
  bool relaying = established && backend >= 0 && relayClientData() && flush();
  while (relaying && !stopping()) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
    if (::poll(entries, 2, kTickMs) <= 0) continue;
    if (entries[0].revents != 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      BIO_write(in, buffer, static_cast<int>(got));
      // The result is kept until after the flush, so that anything the session wrote in answer
      // still reaches the client.
      const bool clientGoesOn = relayClientData();
      if (!flush() || !clientGoesOn) break;
    }
    if (entries[1].revents != 0) {
      const ssize_t got = ::recv(backend, buffer, sizeof(buffer), 0);
      if (got < 0) {
        // A reset by the backend is passed on as a reset, so scripts ending in RST work over TLS
        // as well; -1 prevents a second close below.
        resetAndClose(fd);
        fd = -1;
        break;
      }
      if (got == 0) {
        if (options_.closeNotify) {
          // This only writes close_notify into the memory BIO; the flush puts it on the wire
          // before the TCP close.
          SSL_shutdown(session);
          flush();
        }
        break;
      }
      SSL_write(session, buffer, static_cast<int>(got));
      if (!flush()) break;
    }
  }
  if (backend >= 0) ::close(backend);
  if (fd >= 0) ::close(fd);
  SSL_free(session);
}

}  // namespace vexlor::testing
