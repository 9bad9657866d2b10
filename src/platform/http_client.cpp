#include "platform/http_client.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "base/text.h"
#include "platform/charset.h"
#include "platform/cookies.h"
#include "platform/failures.h"
#include "platform/http_reader.h"
#include "platform/progress.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "platform/uri.h"

namespace vexlor {
namespace {

constexpr int kRedirectMaximum = 15;
// How long a followed redirect's body may take to begin before it is left unread; never longer
// than the read time-out, which bounds every other wait.
constexpr int kRedirectBodyWaitMs = 5000;

// The bytes received in one fetch, told to an observer as they arrive.
struct TransferCount {
  TransferObserver* observer = nullptr;
  uint64_t received = 0;
  uint64_t expected = 0;  // see TransferObserver::transferred
};

// How often an observer hears from a fetch while the server sends nothing.
constexpr int kSilenceTickMs = 100;

class ConnectionSource : public ByteSource {
 public:
  ConnectionSource(ByteStream& connection, TransferCount& count, int readTimeoutMs)
      : connection_(connection), count_(count), readTimeoutMs_(readTimeoutMs) {}
  size_t read(char* buffer, size_t capacity) override {
    if (count_.observer == nullptr) return connection_.receive(buffer, capacity);
    if (!connection_.waitReadable(0)) waitTelling();
    const size_t got = connection_.receive(buffer, capacity);
    count_.received += got;
    count_.observer->transferred(count_.received, count_.expected);
    return got;
  }
  bool waitReadable(int milliseconds) override { return connection_.waitReadable(milliseconds); }

 private:
  // Waits for data in short steps, telling the observer after each, so that a silent server
  // still shows a sign of life; the whole wait stays within the read time-out.
  void waitTelling() {
    int waited = 0;
    while (readTimeoutMs_ < 0 || waited < readTimeoutMs_) {
      const int step =
          readTimeoutMs_ < 0 ? kSilenceTickMs : std::min(kSilenceTickMs, readTimeoutMs_ - waited);
      if (connection_.waitReadable(step)) return;
      waited += step;
      count_.observer->transferred(count_.received, count_.expected);
    }
    throw EIdReadTimeout(u"Read timed out.");
  }

  ByteStream& connection_;
  TransferCount& count_;
  int readTimeoutMs_;
};

// Server text for the terminal: 7-bit (bytes above 0x7F as "?"), then without controls.
std::string cookiePathOf(const Uri& uri) {
  std::string path;
  if (uri.path.empty()) return "/";
  appendPercentEncoded(path, uri.path);
  return path;
}

}  // namespace

// The real client: one GET with its redirects over plain TCP.
class TIdHTTP : public HttpClient {
 public:
  TIdHTTP(int readTimeoutMs, size_t maxPageLength, TransferObserver* observer)
      : readTimeoutMs_(readTimeoutMs), maxPageLength_(maxPageLength) {
    transfer_.observer = observer;
  }
  ~TIdHTTP() override { Disconnect(); }

  void HandleRedirects(bool follow) override { handleRedirects_ = follow; }
  void UseTls(bool tls) override { useTls_ = tls; }
  std::u16string Get(const std::u16string& url) override;
  int32_t ResponseCode() const override { return responseCode_; }
  std::u16string ResponseText() const override { return responseText_; }
  const FetchDetails& Details() const override { return details_; }
  void Disconnect() noexcept override {
    reader_.reset();
    source_.reset();
    connection_.reset();
  }

 private:
  struct Response {
    std::vector<HeaderField> fields;
    BodyFraming framing;
  };

  void connectFor(const Uri& uri);
  Response readResponse();
  // Closes the connection when the response ended it.
  void afterResponse(const Response& response);
  [[noreturn]] void pageTooLarge() const;

  bool handleRedirects_ = false;
  bool useTls_ = false;
  int readTimeoutMs_;
  size_t maxPageLength_;
  int32_t responseCode_ = -1;
  std::u16string responseText_;
  FetchDetails details_;
  std::unique_ptr<ByteStream> connection_;
  std::unique_ptr<ConnectionSource> source_;
  std::unique_ptr<ResponseReader> reader_;
  std::string connectedProtocol_;
  std::string connectedHost_;
  uint16_t connectedPort_ = 0;
  bool mayReuse_ = false;
  TransferCount transfer_;
};

void TIdHTTP::connectFor(const Uri& uri) {
  const std::string host = lowerAscii(uri.host);
  // A connection is reused only for the same protocol, host and port, when the last response
  // left it open and nothing (no stray bytes, not even the server's close) has arrived on it
  // since.
  if (connection_ && mayReuse_ && connectedProtocol_ == uri.protocol && connectedHost_ == host &&
      connectedPort_ == uri.port && !reader_->dataBegins(0)) {
    return;
  }
  Disconnect();
  if (uri.protocol == "https") {
    connection_ =
        std::make_unique<TlsConnection>(uri.host, uri.ipv6Literal, uri.port, readTimeoutMs_);
  } else {
    connection_ =
        std::make_unique<TcpConnection>(uri.host, uri.ipv6Literal, uri.port, readTimeoutMs_);
  }
  source_ = std::make_unique<ConnectionSource>(*connection_, transfer_, readTimeoutMs_);
  reader_ = std::make_unique<ResponseReader>(*source_);
  connectedProtocol_ = uri.protocol;
  connectedHost_ = host;
  connectedPort_ = uri.port;
}

TIdHTTP::Response TIdHTTP::readResponse() {
  Response response;
  response.fields = reader_
                        ->readHead([this](const std::string& statusLine, int32_t code) {
                          responseCode_ = code;
                          responseText_ = printableAscii(statusLine);
                        })
                        .fields;
  response.framing = framingOf(responseCode_, response.fields);
  const std::optional<std::string_view> contentType = findHeader(response.fields, "Content-Type");
  details_.contentType =
      contentType ? std::optional<std::u16string>(latin1ToUtf16(*contentType)) : std::nullopt;
  // The part of the body that came with the head has been counted already.
  transfer_.expected = response.framing.kind == BodyFraming::Kind::kLength
                           ? transfer_.received - reader_->bufferedBytes() + response.framing.length
                           : 0;
  return response;
}

void TIdHTTP::afterResponse(const Response& response) {
  mayReuse_ = !reader_->peerClosed() && !headerHasToken(response.fields, "Connection", "close");
  if (!mayReuse_) Disconnect();
}

void TIdHTTP::pageTooLarge() const {
  throw EIdPageTooLarge(u"Page too large: more than " + asciiText(std::to_string(maxPageLength_)) +
                        u" bytes.");
}

std::u16string TIdHTTP::Get(const std::u16string& url) {
  responseCode_ = -1;
  responseText_.clear();
  details_ = FetchDetails{url, {}, std::nullopt, std::nullopt};
  mayReuse_ = false;
  transfer_.received = 0;
  CookieJar cookies;
  std::string target = utf16ToUtf8(url);
  int redirects = 0;

  // Whatever fails, a connection in an unknown state is not kept.
  struct CloseOnFailure {
    TIdHTTP& client;
    bool done = false;
    ~CloseOnFailure() {
      if (!done) client.Disconnect();
    }
  } guard{*this};

  while (true) {
    const Uri uri = parseUri(target, useTls_);
    const bool secureChannel = uri.protocol == "https";
    connectFor(uri);
    const std::string cookieHost = lowerAscii(uri.host);
    const std::string cookiePath = cookiePathOf(uri);
    std::string request = "GET " + uri.requestTarget() + " HTTP/1.1\r\n";
    request += "Host: " + uri.hostHeader() + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "Accept-Encoding: identity\r\n";
    request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    const std::string cookieHeader =
        cookies.cookieHeader(cookieHost, cookiePath, std::time(nullptr), secureChannel);
    if (!cookieHeader.empty()) request += "Cookie: " + cookieHeader + "\r\n";
    request += "\r\n";
    transfer_.expected = 0;  // the next response's length is unknown until its head is read
    connection_->sendAll(request);

    Response response = readResponse();
    const int64_t now = std::time(nullptr);
    for (const HeaderField& field : response.fields) {
      if (field.name.size() == 10 && lowerAscii(field.name) == "set-cookie") {
        cookies.store(field.value, cookieHost, cookiePath, now, secureChannel);
      }
    }

    const int32_t code = responseCode_;
    if (code >= 200 && code <= 299) {
      // The limit is checked on the body's bytes as they arrive, so that a server that sends
      // without end costs no memory past it: nearly every charset makes at most one UTF-16
      // unit of a byte (UTF-16 and UTF-32 make fewer), so a body within it in bytes has its
      // text within it. The few that make more (TSCII) are caught as the text is made. The
      // price: a UTF-16 or UTF-32 body past the limit fails although its text would fit.
      ByteBuffer body =
          reader_->readBody(response.framing, maxPageLength_, [this] { pageTooLarge(); });
      // Over TLS a close without close_notify may be an attacker's cut: a body that ends at the
      // close, or falls short of its length, is then not known to be whole.
      if (reader_->peerClosed() && !connection_->closeConfirmed() &&
          (response.framing.kind == BodyFraming::Kind::kUntilClose ||
           (response.framing.kind == BodyFraming::Kind::kLength &&
            body.size() < response.framing.length))) {
        throw EIdTLSError(
            u"The server ended the connection without TLS close_notify before the end of the body "
            u"was known.");
      }
      afterResponse(response);
      guard.done = true;
      const std::string charset =
          chooseCharset(findHeader(response.fields, "Content-Type"), body.view());
      std::optional<std::u16string> text = decodeBodyWithin(body.view(), charset, maxPageLength_);
      if (!text) pageTooLarge();
      details_.charset = asciiText(decodingCharsetName(charset));
      return std::move(*text);
    }

    const std::optional<std::string_view> location = findHeader(response.fields, "Location");
    const bool redirect = handleRedirects_ && code >= 300 && code <= 399 && code != 304 &&
                          location && !location->empty();
    if (!redirect) {
      reader_->readBody(response.framing);
      afterResponse(response);
      guard.done = true;
      throw EIdHTTPProtocolException(responseText_);
    }

    const std::string next = resolveLocation(uri, *location);
    ++redirects;
    const bool bodyToCome =
        response.framing.kind != BodyFraming::Kind::kNone &&
        !(response.framing.kind == BodyFraming::Kind::kLength && response.framing.length == 0);
    if (!bodyToCome ||
        reader_->dataBegins(readTimeoutMs_ < 0 ? kRedirectBodyWaitMs
                                               : std::min(kRedirectBodyWaitMs, readTimeoutMs_))) {
      reader_->readBody(response.framing);
      afterResponse(response);
    } else {
      Disconnect();  // the body may still come; this connection cannot carry another request
      mayReuse_ = false;
    }
    if (redirects >= kRedirectMaximum) {
      guard.done = true;
      return {};
    }
    target = next;
    details_.finalUrl = utf8ToUtf16(next);
    details_.redirects.push_back({code, details_.finalUrl});
  }
}

std::unique_ptr<HttpClient> createIdHttp(int readTimeoutMilliseconds, size_t maxPageLength,
                                         TransferObserver* observer) {
  return std::make_unique<TIdHTTP>(readTimeoutMilliseconds, maxPageLength, observer);
}

}  // namespace vexlor
