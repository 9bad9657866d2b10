#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/failure_messages.h"
#include "base/text.h"
#include "http/charset.h"
#include "http/cookies.h"
#include "http/host_pool.h"
#include "http/http_failures.h"
#include "http/http_reader.h"
#include "http/proxy.h"
#include "http/transfer_observer.h"
#include "http/uri.h"
#include "net/net_failures.h"
#include "net/socket.h"
#include "net/tls.h"

namespace vexlor {
namespace {

constexpr int kRedirectMaximum = 15;

// The bytes received in one fetch, told to an observer as they arrive.
struct TransferCount {
  TransferObserver* observer = nullptr;
  uint64_t received = 0;
  uint64_t expected = 0;  // see TransferObserver::transferred
};

// How often an observer hears from a fetch while the server sends nothing.
constexpr int kSilenceTickMs = 100;
// A body must bring at least this many bytes of data in every span of the read time-out: a
// server that sends a byte now and then, each within the time-out, cannot hold the fetch for
// ever, nor one that sends chunk framing around little or no data.
constexpr size_t kMinimumBodyBytes = 1024;

using Clock = std::chrono::steady_clock;

[[noreturn]] void readTimedOut() { raise(NetFailure::kReadTimedOut); }

// Milliseconds from now to `deadline`, rounded up: a wait of that long ends at or after it.
long long millisecondsUntil(Clock::time_point deadline) {
  return std::max<long long>(
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
}

// The connection as the response reader sees it. Each wait is bounded by the read time-out
// and by the fetch's deadline, when it has one; and besides: a response head must arrive
// whole within the read time-out of its request, and a body must keep bringing
// kMinimumBodyBytes of data in each span of the read time-out. What passes the fetch's deadline
// raises EIdReadTimeout, which the client tells as the deadline's own failure.
class ConnectionSource : public ByteSource {
 public:
  ConnectionSource(ByteStream& connection, TransferCount& count, int readTimeoutMs,
                   const std::optional<Clock::time_point>& fetchDeadline)
      : connection_(connection),
        count_(count),
        readTimeoutMs_(readTimeoutMs),
        fetchDeadline_(fetchDeadline) {}
  // The request has been sent: its response head is due within the read time-out.
  void expectHead() {
    pace_ = Pace::kHead;
    overdue_ = false;
    deadline_ = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
  }
  // The head has been read; a body follows.
  void expectBody() {
    pace_ = Pace::kBody;
    deadline_ = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
    spanBytes_ = 0;
    overdue_ = false;
  }
  size_t read(char* buffer, size_t capacity) override {
    // Bytes that came after the span's end without bringing its data: the span has failed.
    if (overdue_) readTimedOut();
    if (fetchDeadline_ && Clock::now() >= *fetchDeadline_) readTimedOut();
    if (!connection_.waitReadable(0)) waitForData();
    const size_t got = connection_.receive(buffer, capacity);
    received_ += got;
    // Whether these bytes hold the data that the span still lacks is known only once the
    // reader has taken them (tookBodyData).
    if (got != 0 && pace_ == Pace::kBody && Clock::now() >= deadline_) overdue_ = true;
    count_.received += got;
    if (count_.observer != nullptr) count_.observer->transferred(count_.received, count_.expected);
    return got;
  }
  bool waitReadable(int milliseconds) override { return connection_.waitReadable(milliseconds); }
  // The bytes this source has read from its connection.
  uint64_t received() const { return received_; }
  void tookBodyData(size_t count) override {
    if (pace_ != Pace::kBody) return;
    spanBytes_ += count;
    if (spanBytes_ >= kMinimumBodyBytes) {
      spanBytes_ = 0;
      overdue_ = false;
      deadline_ = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
    }
  }

 private:
  enum class Pace { kFree, kHead, kBody };

  // How long the next wait may last: the read time-out, or less when a deadline is nearer;
  // -1 for no bound.
  int allowedWaitMs() const {
    long long allowed = readTimeoutMs_;
    if (readTimeoutMs_ >= 0 && pace_ != Pace::kFree) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      allowed = std::clamp<long long>(left, 0, readTimeoutMs_);
    }
    if (fetchDeadline_) {
      const long long left = millisecondsUntil(*fetchDeadline_);
      allowed = allowed < 0 ? left : std::min(allowed, left);
    }
    return static_cast<int>(std::min<long long>(allowed, 1 << 30));
  }

  // Waits for data within the allowed time. A wait counted in whole milliseconds may end a
  // little early: only once no time is left is the read over, so that a fetch's deadline has
  // passed when its wait fails.
  void waitForData() {
    for (int allowed = allowedWaitMs(); allowed != 0; allowed = allowedWaitMs()) {
      if (waitUpTo(allowed)) return;
    }
    readTimedOut();
  }

  // One wait; an observer is told in short steps, so that a silent server still shows a sign
  // of life.
  bool waitUpTo(int allowed) {
    if (count_.observer == nullptr) return connection_.waitReadable(allowed);
    int waited = 0;
    while (allowed < 0 || waited < allowed) {
      const int step = allowed < 0 ? kSilenceTickMs : std::min(kSilenceTickMs, allowed - waited);
      if (connection_.waitReadable(step)) return true;
      waited += step;
      count_.observer->transferred(count_.received, count_.expected);
    }
    return false;
  }

  ByteStream& connection_;
  TransferCount& count_;
  int readTimeoutMs_;
  const std::optional<Clock::time_point>& fetchDeadline_;
  Pace pace_ = Pace::kFree;
  Clock::time_point deadline_{};
  size_t spanBytes_ = 0;  // kBody: bytes of data taken since the current span began
  bool overdue_ = false;  // kBody: bytes arrived past the span's end, its data still short
  uint64_t received_ = 0;
};

// The request path as cookies match it.
std::string cookiePathOf(const Uri& uri) { return uri.path(); }

}  // namespace

// The real client: one GET with its redirects over plain TCP.
class TIdHTTP : public HttpClient {
 public:
  TIdHTTP(int readTimeoutMs, size_t maxPageLength, TransferObserver* observer,
          int redirectBodyWaitMs, std::optional<FetchTimeLimit> timeLimit,
          std::optional<std::string> userAgent, HostPool* pool)
      : readTimeoutMs_(readTimeoutMs),
        redirectBodyWaitMs_(redirectBodyWaitMs),
        maxPageLength_(maxPageLength),
        timeLimit_(std::move(timeLimit)),
        userAgent_(std::move(userAgent)),
        pool_(pool) {
    transfer_.observer = observer;
  }
  ~TIdHTTP() override { Disconnect(); }

  void HandleRedirects(bool follow) override { handleRedirects_ = follow; }
  void UseTls(bool tls) override { useTls_ = tls; }
  void DecodeAsBrowser(bool browser) override { decodeAsBrowser_ = browser; }
  void KeepHtmlBodiesOnly(bool htmlOnly) override { htmlOnly_ = htmlOnly; }
  void DiscardBodies(bool discard) override { discardAll_ = discard; }
  PageText Get(const std::u16string& url) override;
  int32_t ResponseCode() const override { return responseCode_; }
  std::u16string ResponseText() const override { return responseText_; }
  const FetchDetails& Details() const override { return details_; }
  void Disconnect() noexcept override {
    reader_.reset();
    source_.reset();
    connection_.reset();
    slot_.release();
    reusedConnection_ = false;
  }

 private:
  struct Response {
    std::vector<HeaderField> fields;
    BodyFraming framing;
    // HTTP/1.1 or later, whose connections persist unless the response closes them; an
    // HTTP/1.0 one persists only with "Connection: keep-alive".
    bool persistentVersion = true;
  };

  PageText fetch(const std::u16string& url);
  // A connection for a request to `uri`: the open one when it may carry it, else a new one;
  // with a pool, one of the pool's (a new one with `fresh`), after the host's turn.
  void connectFor(const Uri& uri, bool fresh = false);
  void connectThroughPool(const Uri& uri, const std::string& host, std::optional<Proxy> proxy,
                          const std::u16string& proxyName, bool fresh);
  // A new connection to `uri`, through `proxy` when there is one.
  std::unique_ptr<ByteStream> openConnection(const Uri& uri, const std::optional<Proxy>& proxy);
  // With a pool: the connection goes back to it when its last response left it fit for another
  // request, else it is closed.
  void giveBack() noexcept;
  // Whether `failure`, raised by a request and its response's head, is a kept-alive connection
  // that the server had closed: nothing of a response came, and the request may go again.
  bool closedWhileIdle(const Exception& failure) const;
  // A connection to `proxy`, whose failures name it; its waits last at most `waitMs`.
  std::unique_ptr<TcpConnection> connectToProxy(const Proxy& proxy, int waitMs);
  // A TLS connection to `uri` through a CONNECT tunnel of `proxy`, made within `waitMs`.
  std::unique_ptr<ByteStream> tunnelThrough(const Proxy& proxy, const Uri& uri, int waitMs);
  // The longest a connection about to be made may wait: the read time-out, or what is left
  // of the fetch's time when that is less. Raises the deadline's failure when none is left.
  int connectionWaitMs() const;
  bool pastDeadline() const { return fetchDeadline_ && Clock::now() >= *fetchDeadline_; }
  [[noreturn]] void fetchTookTooLong() const;
  // Drops the body of a response that will not be the page, and the connection with it when
  // the body runs on past what is worth reading.
  void discardBody(const Response& response);
  Response readResponse();
  // Closes the connection when the response ended it.
  void afterResponse(const Response& response);
  [[noreturn]] void pageTooLarge() const;

  bool handleRedirects_ = false;
  bool useTls_ = false;
  bool decodeAsBrowser_ = false;
  bool htmlOnly_ = false;
  bool discardAll_ = false;
  int readTimeoutMs_;
  int redirectBodyWaitMs_;
  size_t maxPageLength_;
  std::optional<FetchTimeLimit> timeLimit_;
  std::optional<std::string> userAgent_;            // none: the default on a GET, none on a CONNECT
  std::optional<Clock::time_point> fetchDeadline_;  // while a fetch with a time limit runs
  int32_t responseCode_ = -1;
  std::u16string responseText_;
  FetchDetails details_;
  std::unique_ptr<ByteStream> connection_;
  std::unique_ptr<ConnectionSource> source_;
  std::unique_ptr<ResponseReader> reader_;
  std::string connectedProtocol_;
  std::string connectedHost_;
  uint16_t connectedPort_ = 0;
  std::optional<Proxy> proxy_;     // the proxy of the current connection, if any
  std::u16string connectedProxy_;  // its name, empty without one
  bool mayReuse_ = false;
  TransferCount transfer_;
  HostPool* pool_;
  HostPool::Slot slot_;                 // with a pool: the place of the open connection
  bool reusedConnection_ = false;       // the open connection was kept alive from an earlier answer
  uint64_t receivedBeforeRequest_ = 0;  // what its source had received when it was taken again
};

void TIdHTTP::connectFor(const Uri& uri, bool fresh) {
  const std::string host = lowerAscii(uri.host);
  std::optional<Proxy> proxy = proxyFor(uri.protocol, host, uri.port);
  const std::u16string proxyName = proxy ? proxy->shown() : std::u16string();
  if (pool_ != nullptr) {
    connectThroughPool(uri, host, std::move(proxy), proxyName, fresh);
    return;
  }
  // A connection is reused only for the same protocol, host, port and proxy, when the last
  // response left it open and nothing (no stray bytes, not even the server's close) has
  // arrived on it since.
  if (connection_ && mayReuse_ && connectedProtocol_ == uri.protocol && connectedHost_ == host &&
      connectedPort_ == uri.port && connectedProxy_ == proxyName && !reader_->dataBegins(0)) {
    // The server's close may still be on its way: the request goes again on a new connection
    // when nothing of an answer comes on this one.
    reusedConnection_ = !fresh;
    receivedBeforeRequest_ = source_->received();
    return;
  }
  Disconnect();
  connection_ = openConnection(uri, proxy);
  receivedBeforeRequest_ = 0;
  source_ =
      std::make_unique<ConnectionSource>(*connection_, transfer_, readTimeoutMs_, fetchDeadline_);
  reader_ = std::make_unique<ResponseReader>(*source_);
  connectedProtocol_ = uri.protocol;
  connectedHost_ = host;
  connectedPort_ = uri.port;
  proxy_ = std::move(proxy);
  connectedProxy_ = proxyName;
}

std::unique_ptr<ByteStream> TIdHTTP::openConnection(const Uri& uri,
                                                    const std::optional<Proxy>& proxy) {
  const int waitMs = connectionWaitMs();
  if (proxy && uri.protocol == "https") return tunnelThrough(*proxy, uri, waitMs);
  if (proxy) return connectToProxy(*proxy, waitMs);
  if (uri.protocol == "https") {
    return std::make_unique<TlsConnection>(uri.host, uri.ipv6Literal, uri.port, waitMs,
                                           pool_ != nullptr ? &pool_->tlsSessions() : nullptr);
  }
  return std::make_unique<TcpConnection>(uri.host, uri.ipv6Literal, uri.port, waitMs);
}

void TIdHTTP::connectThroughPool(const Uri& uri, const std::string& host,
                                 std::optional<Proxy> proxy, const std::u16string& proxyName,
                                 bool fresh) {
  // The connection of the request before (a redirect's) is given back first: the next one may
  // be that very connection, or need its place.
  giveBack();
  const ConnectionKey key{uri.protocol, host, uri.port, proxyName};
  std::optional<HostPool::Checkout> place = pool_->checkout(key, !fresh, fetchDeadline_);
  if (!place) fetchTookTooLong();
  // The turn comes after the place, so that a request that waited for a place does not start
  // within the delay of one that started meanwhile; and before a new connection is made, so
  // that none stands idle through the wait.
  if (!pool_->awaitTurn(host, uri.port, fetchDeadline_)) {
    if (place->idle) pool_->keep(key, std::move(place->slot), std::move(place->idle));
    fetchTookTooLong();
  }
  slot_ = std::move(place->slot);
  if (place->idle) {
    connection_ = std::move(place->idle);
    reusedConnection_ = true;
  } else {
    connection_ = openConnection(uri, proxy);
    reusedConnection_ = false;
  }
  source_ =
      std::make_unique<ConnectionSource>(*connection_, transfer_, readTimeoutMs_, fetchDeadline_);
  receivedBeforeRequest_ = 0;
  reader_ = std::make_unique<ResponseReader>(*source_);
  mayReuse_ = false;
  connectedProtocol_ = uri.protocol;
  connectedHost_ = host;
  connectedPort_ = uri.port;
  proxy_ = std::move(proxy);
  connectedProxy_ = proxyName;
}

void TIdHTTP::giveBack() noexcept {
  // Runs as a fetch ends, also on its way out with a failure: whatever goes wrong here (the
  // check of the socket, memory to keep it) only closes the connection instead.
  try {
    if (pool_ != nullptr && connection_ && slot_ && mayReuse_ && !reader_->dataBegins(0)) {
      reader_.reset();
      source_.reset();
      pool_->keep({connectedProtocol_, connectedHost_, connectedPort_, connectedProxy_},
                  std::move(slot_), std::move(connection_));
    }
  } catch (...) {
  }
  Disconnect();
  mayReuse_ = false;
}

bool TIdHTTP::closedWhileIdle(const Exception& failure) const {
  if (!reusedConnection_ || source_ == nullptr || source_->received() != receivedBeforeRequest_ ||
      pastDeadline()) {
    return false;
  }
  return dynamic_cast<const EIdConnClosedGracefully*>(&failure) != nullptr ||
         dynamic_cast<const EIdSocketError*>(&failure) != nullptr;
}

int TIdHTTP::connectionWaitMs() const {
  if (!fetchDeadline_) return readTimeoutMs_;
  if (pastDeadline()) fetchTookTooLong();
  // A millisecond more: the waits of a connect or a handshake, counted in whole milliseconds,
  // may end one early, and a connect that fails for want of time must fail past the deadline.
  const long long left = millisecondsUntil(*fetchDeadline_) + 1;
  return static_cast<int>(readTimeoutMs_ < 0 ? std::min<long long>(left, 1 << 30)
                                             : std::min<long long>(left, readTimeoutMs_));
}

void TIdHTTP::fetchTookTooLong() const { raiseFetchTimeout(timeLimit_->shownSeconds); }

std::unique_ptr<TcpConnection> TIdHTTP::connectToProxy(const Proxy& proxy, int waitMs) {
  try {
    return std::make_unique<TcpConnection>(proxy.host, proxy.ipv6Literal, proxy.port, waitMs);
  } catch (const EIdSocketError& failure) {
    raiseProxyError(ProxyFailure::kUnreachable, proxy.shown(), failure.message());
  }
}

std::unique_ptr<ByteStream> TIdHTTP::tunnelThrough(const Proxy& proxy, const Uri& uri, int waitMs) {
  // The connect to the proxy, its answer to CONNECT and the TLS handshake with the origin
  // together end within the read time-out, as a direct connect and handshake do.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  std::unique_ptr<TcpConnection> tcp = connectToProxy(proxy, waitMs);
  const std::string authority = (uri.ipv6Literal ? "[" + uri.host + "]" : lowerAscii(uri.host)) +
                                ":" + std::to_string(uri.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) {
    request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  }
  if (userAgent_) request += "User-Agent: " + *userAgent_ + "\r\n";
  request += "\r\n";
  TransferCount uncounted;
  ConnectionSource source(*tcp, uncounted, waitMs, fetchDeadline_);
  ResponseReader reader(source);
  std::string statusLine;
  int32_t code = -1;
  try {
    tcp->sendAll(request);
    source.expectHead();
    reader.readHead([&](const std::string& line, int32_t lineCode) {
      statusLine = line;
      code = lineCode;
    });
  } catch (const Exception& failure) {
    std::u16string line(failure.kindName());
    line += u": ";
    line += failure.message();
    raiseProxyError(ProxyFailure::kFailed, proxy.shown(), line);
  }
  if (code < 200 || code > 299) {
    raiseProxyError(ProxyFailure::kRefusedTunnel, proxy.shown(), printableAscii(statusLine));
  }
  // Nothing may come from the origin before the client's first TLS message.
  if (reader.bufferedBytes() != 0) {
    raiseProxyError(ProxyFailure::kEarlyTunnelBytes, proxy.shown());
  }
  return std::make_unique<TlsConnection>(
      std::move(tcp), uri.host, uri.ipv6Literal, waitMs, deadline,
      pool_ != nullptr ? &pool_->tlsSessions() : nullptr, uri.port);
}

TIdHTTP::Response TIdHTTP::readResponse() {
  Response response;
  response.fields = reader_
                        ->readHead([this, &response](const std::string& statusLine, int32_t code) {
                          responseCode_ = code;
                          responseText_ = printableAscii(statusLine);
                          const bool atLeast11 = statusLine.size() > 7 &&
                                                 statusLine.starts_with("HTTP/1.") &&
                                                 statusLine[7] >= '1' && statusLine[7] <= '9';
                          response.persistentVersion = atLeast11;
                        })
                        .fields;
  if (!response.persistentVersion) {
    response.persistentVersion = headerHasToken(response.fields, "Connection", "keep-alive");
  }
  response.framing = framingOf(responseCode_, response.fields);
  source_->expectBody();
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
  // Kept for another fetch only when the server means to keep it too. (Within one fetch a
  // redirect may go on over it as it always has: a close that came shows before the reuse.)
  if (pool_ != nullptr && !response.persistentVersion) mayReuse_ = false;
  if (!mayReuse_) Disconnect();
}

void TIdHTTP::pageTooLarge() const { raisePageTooLarge(maxPageLength_); }

void TIdHTTP::discardBody(const Response& response) {
  if (reader_->discardBody(response.framing, kMaxDiscardedBody)) {
    afterResponse(response);
  } else {
    Disconnect();
    mayReuse_ = false;
  }
}

PageText TIdHTTP::Get(const std::u16string& url) {
  fetchDeadline_.reset();
  if (timeLimit_) fetchDeadline_ = Clock::now() + timeLimit_->length;
  // The deadline belongs to this fetch alone.
  // With a pool, the connection a fetch ends on goes back to it (or is closed), so that no
  // client holds a place between fetches.
  struct EndOfFetch {
    TIdHTTP& client;
    ~EndOfFetch() {
      if (client.pool_ != nullptr) client.giveBack();
      client.fetchDeadline_.reset();
    }
  } end{*this};
  try {
    return fetch(url);
  } catch (const std::bad_alloc&) {
    // A page too large for the memory there is fails its own fetch, like any other failure;
    // what it took is released on the way here.
    Disconnect();
    raise(FailureText::kOutOfMemory);
  } catch (const Exception&) {
    // Past the deadline every wait ends at once, and whatever failed then (a read, a connect,
    // a proxy's answer) failed because the time was up.
    if (pastDeadline()) fetchTookTooLong();
    throw;
  }
}

PageText TIdHTTP::fetch(const std::u16string& url) {
  responseCode_ = -1;
  responseText_.clear();
  details_ = FetchDetails{};
  details_.finalUrl = url;
  mayReuse_ = false;
  transfer_.received = 0;
  CookieJar cookies;
  std::string target = utf16ToUtf8(url);
  int redirects = 0;

  // Whatever fails, a connection in an unknown state is not kept; and however the fetch ends,
  // its details say how many bytes it received.
  struct CloseOnFailure {
    TIdHTTP& client;
    bool done = false;
    ~CloseOnFailure() {
      client.details_.receivedBytes = client.transfer_.received;
      if (!done) client.Disconnect();
    }
  } guard{*this};

  while (true) {
    const Uri uri = parseUri(target, useTls_);
    const bool secureChannel = uri.protocol == "https";
    connectFor(uri);
    const std::string cookieHost = lowerAscii(uri.host);
    const std::string cookiePath = cookiePathOf(uri);
    // Through a proxy an http request names the whole address; an https one goes through a
    // tunnel and is the same as without one.
    const bool viaProxy = proxy_ && uri.protocol != "https";
    std::string request = "GET " + (viaProxy ? "http://" + uri.hostHeader() : std::string()) +
                          uri.requestTarget() + " HTTP/1.1\r\n";
    request += "Host: " + uri.hostHeader() + "\r\n";
    if (viaProxy && !proxy_->authorization.empty()) {
      request += "Proxy-Authorization: " + proxy_->authorization + "\r\n";
    }
    request += "Accept: text/html, */*\r\n";
    request += "Accept-Encoding: identity\r\n";
    request += "User-Agent: ";
    request += userAgent_ ? std::string_view(*userAgent_) : kDefaultUserAgent;
    request += "\r\n";
    const std::string cookieHeader =
        cookies.cookieHeader(cookieHost, cookiePath, std::time(nullptr), secureChannel);
    if (!cookieHeader.empty()) request += "Cookie: " + cookieHeader + "\r\n";
    request += "\r\n";
    transfer_.expected = 0;  // the next response's length is unknown until its head is read
    Response response;
    while (true) {
      try {
        connection_->sendAll(request);
        source_->expectHead();
        response = readResponse();
        break;
      } catch (const Exception& failure) {
        // A server may close a kept-alive connection at any moment it is idle, also while the
        // request is on its way: a GET that brought no byte of an answer goes again, once, on
        // a new connection (which is not tried again).
        if (!closedWhileIdle(failure)) throw;
        Disconnect();
        connectFor(uri, true);
      }
    }
    if (pool_ != nullptr && (responseCode_ == 429 || responseCode_ == 503)) {
      const std::optional<std::string_view> retryAfter = findHeader(response.fields, "Retry-After");
      if (retryAfter) pool_->noteRetryAfter(connectedHost_, connectedPort_, *retryAfter);
    }
    const int64_t now = std::time(nullptr);
    for (const HeaderField& field : response.fields) {
      if (field.name.size() == 10 && lowerAscii(field.name) == "set-cookie") {
        cookies.store(field.value, cookieHost, cookiePath, now, secureChannel);
      }
    }

    const int32_t code = responseCode_;
    if (code >= 200 && code <= 299 &&
        (discardAll_ ||
         (htmlOnly_ && !isHtmlContentType(findHeader(response.fields, "Content-Type"))))) {
      // Not a page: its bytes are counted and dropped, within the bound of a dropped body.
      uint64_t bodyBytes = 0;
      if (reader_->discardBody(response.framing, kMaxDiscardedBody, &bodyBytes)) {
        afterResponse(response);
      } else {
        Disconnect();
        mayReuse_ = false;
      }
      guard.done = true;
      details_.bodyBytes = static_cast<size_t>(bodyBytes);
      return {};
    }
    if (code >= 200 && code <= 299) {
      // The limit is checked on the body's bytes as they arrive, so that a server that sends
      // without end costs no memory past it, and again on the text's UTF-8 bytes as it is
      // made (a byte above 0x7F in a one-byte charset takes two or three). The price: a
      // UTF-16 or UTF-32 body past the limit fails although its text would fit.
      // When the head fixes the charset, the text is made as the body arrives.
      const std::optional<std::string> charsetByHead =
          decodeAsBrowser_ ? std::nullopt
                           : chooseCharsetByHead(findHeader(response.fields, "Content-Type"));
      std::optional<ArrivingText> arriving;
      if (charsetByHead) arriving.emplace(*charsetByHead, maxPageLength_);
      ByteBuffer body = reader_->readBody(response.framing, maxPageLength_,
                                          [this] { pageTooLarge(); },
                                          arriving ? &*arriving : nullptr);
      const size_t bodyBytes = body.size() - (arriving ? arriving->added() : 0);
      // Over TLS a close without close_notify may be an attacker's cut: a body that ends at the
      // close, or falls short of its length, is then not known to be whole.
      if (reader_->peerClosed() && !connection_->closeConfirmed() &&
          (response.framing.kind == BodyFraming::Kind::kUntilClose ||
           (response.framing.kind == BodyFraming::Kind::kLength &&
            bodyBytes < response.framing.length))) {
        raise(HttpFailure::kTlsCutBeforeBodyEnd);
      }
      // A body that falls short of its length is not the page the server meant, whoever closed.
      if (response.framing.kind == BodyFraming::Kind::kLength &&
          bodyBytes < response.framing.length) {
        raise(HttpFailure::kConnectionClosed);
      }
      afterResponse(response);
      guard.done = true;
      const std::optional<std::string_view> contentType =
          findHeader(response.fields, "Content-Type");
      if (arriving) {
        std::optional<PageText> text = arriving->finish(std::move(body));
        if (!text) pageTooLarge();
        details_.charset = asciiText(decodingCharsetName(*charsetByHead));
        details_.bodyBytes = bodyBytes;
        return std::move(*text);
      }
      if (decodeAsBrowser_) {
        const std::optional<std::string> given =
            contentType ? contentTypeCharset(*contentType) : std::nullopt;
        const SniffedEncoding sniffed = sniffPageEncoding(given, body.view());
        std::optional<BrowserDecoded> decoded =
            decodeAsBrowserWithin(std::move(body), sniffed, maxPageLength_);
        if (!decoded) pageTooLarge();
        details_.charset = asciiText(decoded->encoding->name);
        details_.bodyBytes = bodyBytes;
        return std::move(decoded->page);
      }
      const std::string charset = chooseCharset(contentType, body.view());
      std::optional<PageText> text = decodeBodyWithin(std::move(body), charset, maxPageLength_);
      if (!text) pageTooLarge();
      details_.charset = asciiText(decodingCharsetName(charset));
      details_.bodyBytes = bodyBytes;
      return std::move(*text);
    }

    const std::optional<std::string_view> location = findHeader(response.fields, "Location");
    const bool redirectResponse =
        code >= 300 && code <= 399 && code != 304 && location && !location->empty();
    if (redirectResponse && !handleRedirects_) {
      details_.location = utf8ToUtf16(resolveLocation(uri, *location));
    }
    if (!redirectResponse || !handleRedirects_) {
      discardBody(response);
      guard.done = true;
      if (viaProxy && code == 407) {
        raiseProxyError(ProxyFailure::kRefusedRequest, proxy_->shown(), responseText_);
      }
      throw EIdHTTPProtocolException(responseText_);
    }

    const std::string next = resolveLocation(uri, *location);
    ++redirects;
    const bool bodyToCome =
        response.framing.kind != BodyFraming::Kind::kNone &&
        !(response.framing.kind == BodyFraming::Kind::kLength && response.framing.length == 0);
    int bodyWaitMs =
        readTimeoutMs_ < 0 ? redirectBodyWaitMs_ : std::min(redirectBodyWaitMs_, readTimeoutMs_);
    if (fetchDeadline_) {
      bodyWaitMs =
          static_cast<int>(std::min<long long>(bodyWaitMs, millisecondsUntil(*fetchDeadline_)));
    }
    if (!bodyToCome || reader_->dataBegins(bodyWaitMs)) {
      discardBody(response);
    } else {
      Disconnect();  // the body may still come; this connection cannot carry another request
      mayReuse_ = false;
    }
    if (redirects >= kRedirectMaximum) {
      guard.done = true;
      details_.location = utf8ToUtf16(next);
      details_.redirectLimitReached = true;
      return {};
    }
    target = next;
    details_.finalUrl = utf8ToUtf16(next);
    details_.redirects.push_back({code, details_.finalUrl});
  }
}

bool isHtmlContentType(std::optional<std::string_view> contentType) {
  if (!contentType) return true;
  std::string_view essence = contentType->substr(0, contentType->find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) {
    essence.remove_prefix(1);
  }
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) {
    essence.remove_suffix(1);
  }
  const std::string lower = lowerAscii(essence);
  return lower == "text/html" || lower == "application/xhtml+xml";
}

std::unique_ptr<HttpClient> createIdHttp(int readTimeoutMilliseconds, size_t maxPageLength,
                                         TransferObserver* observer,
                                         int redirectBodyWaitMilliseconds,
                                         std::optional<FetchTimeLimit> timeLimit,
                                         std::optional<std::string> userAgent, HostPool* pool) {
  if (userAgent && !std::ranges::all_of(*userAgent, [](char c) { return c >= 0x20 && c < 0x7F; })) {
    throw std::invalid_argument("a User-Agent must be printable ASCII");
  }
  return std::make_unique<TIdHTTP>(readTimeoutMilliseconds, maxPageLength, observer,
                                   redirectBodyWaitMilliseconds, std::move(timeLimit),
                                   std::move(userAgent), pool);
}

}  // namespace vexlor
