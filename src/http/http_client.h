// The HTTP client of one fetching cycle. The routines use it only through `HttpClient`, so a
// test can put a fake in its place; `TIdHTTP` is the real client over POSIX sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_limit.h"
#include "base/page_text.h"
#include "http/transfer_observer.h"

namespace vexlor {
class HostPool;
}

namespace vexlor {

// A redirect that a fetch followed: the redirect response's code and the absolute address
// requested next.
struct FollowedRedirect {
  int32_t status = 0;
  std::u16string location;
  bool operator==(const FollowedRedirect&) const = default;
};

// What a fetch leaves known beside the page text and the status.
struct FetchDetails {
  // The address of the last request: the one given to `Get`, or the location of the last
  // followed redirect.
  std::u16string finalUrl;
  std::vector<FollowedRedirect> redirects;  // in the order followed
  // The Content-Type field value of the last response received, each byte as one character;
  // none when that response had none or no response arrived.
  std::optional<std::u16string> contentType;
  // The name of the charset the page text was decoded with (with `DecodeAsBrowser`, the WHATWG
  // Encoding standard's name of the encoding); none when `Get` gave no page.
  std::optional<std::u16string> charset;
  // The bytes of the page's body as read, before it was decoded; 0 when `Get` gave no page.
  size_t bodyBytes = 0;
  // The Location of a redirect response that was not followed (redirects off, or the one past
  // the most followed), resolved against the address requested; none for any other last
  // response.
  std::optional<std::u16string> location;
  // Whether the fetch stopped at the most redirects it follows, the last one not followed.
  bool redirectLimitReached = false;
  // The bytes of every response received in this fetch (heads and bodies, redirects included;
  // over TLS the bytes inside it).
  uint64_t receivedBytes = 0;
};

// A bound on the whole of one fetch (`Get`): connects, requests, redirects and bodies together.
struct FetchTimeLimit {
  std::chrono::nanoseconds length{0};
  std::u16string shownSeconds;  // the bound as its failure names it: "1.5"
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Whether a redirect response is followed during `Get`.
  virtual void HandleRedirects(bool follow) = 0;
  // Whether "https" targets and redirect locations are fetched over TLS during `Get`; without
  // it they fail before any connection is made.
  virtual void UseTls(bool tls) = 0;
  // Whether the page text is decoded as a browser decodes it (sniffPageEncoding: byte order
  // mark, Content-Type charset, <meta> prescan, windows-1252, by the WHATWG decoders) rather
  // than by the charset that the Content-Type alone chooses (chooseCharset, decodeBody).
  virtual void DecodeAsBrowser(bool browser) = 0;
  // Whether a 2xx response that is no HTML page (see isHtmlContentType) has its body counted
  // and dropped, within kMaxDiscardedBody, rather than read as the page: `Get` then gives an
  // empty text, and `Details().bodyBytes` the bytes dropped. Off unless set.
  virtual void KeepHtmlBodiesOnly(bool /*htmlOnly*/) {}
  // Whether every 2xx body is counted and dropped in the same way, whatever its type (a check
  // of an address wants its status, not its body). Off unless set.
  virtual void DiscardBodies(bool /*discard*/) {}
  // Performs the GET of `url` (and of followed redirects) and gives back the body decoded to
  // text in UTF-8. Raises a failure derived from `Exception` for every outcome other than
  // success.
  virtual PageText Get(const std::u16string& url) = 0;
  // The code of the last status line received in this fetch; -1 when none or not a number.
  virtual int32_t ResponseCode() const = 0;
  // The last status line received, safe to print; empty when none.
  virtual std::u16string ResponseText() const = 0;
  // What the last `Get` left known; valid after a successful and after a failed one.
  virtual const FetchDetails& Details() const = 0;
  // Closes any open connection, notifying the peer. Never raises.
  virtual void Disconnect() noexcept = 0;
};

// The real client (`TIdHTTP`). It stops waiting for a server that sends nothing for
// `readTimeoutMilliseconds` and fails with EIdReadTimeout; a connection that is not made
// within the same time fails with socket error 10060. A page whose body passes
// `maxPageLength` bytes, or whose text passes that many bytes in UTF-8, fails with
// EIdPageTooLarge. An `observer`, when given, hears of every read from the connection. A
// followed redirect's body that has not begun within `redirectBodyWaitMilliseconds` (or the
// read time-out, when that is shorter) is left unread and its connection closed. With a
// `timeLimit`, a fetch that has not ended when it runs out fails with EIdFetchTimeout, whatever
// it was waiting for or failing with at that moment. Each GET carries `userAgent` as its
// User-Agent, or kDefaultUserAgent without one; a CONNECT to a proxy carries only a given one. A
// value with a byte outside printable ASCII, which could end the field and start another, is
// refused with std::invalid_argument.
//
// Without a `pool`, each fetch makes its own connections and leaves the last one open only
// until the next fetch begins. With one (http/host_pool.h; it must outlive the client), every
// connection of the fetch, redirects too, is taken from the pool or made in a place it grants,
// each request waits for its host's turn, and a connection that its last response left open
// goes back to the pool when the fetch ends: kept alive for the next fetch of the same origin,
// by this client or another. A reused connection that the server turns out to have closed
// before any byte of the response is tried again once on a new one. Waits for the pool end at
// the time limit, and one that could only end past it fails as the time limit does. The
// request bytes are the same with a pool and without.
inline constexpr int kRedirectBodyWaitMilliseconds = 5000;
// Whether a Content-Type field value names an HTML page: its type and subtype, in any case,
// "text/html" or "application/xhtml+xml"; a response without the field counts as one.
bool isHtmlContentType(std::optional<std::string_view> contentType);
inline constexpr std::string_view kDefaultUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
std::unique_ptr<HttpClient> createIdHttp(
    int readTimeoutMilliseconds = 30000, size_t maxPageLength = kMaxPageLength,
    TransferObserver* observer = nullptr,
    int redirectBodyWaitMilliseconds = kRedirectBodyWaitMilliseconds,
    std::optional<FetchTimeLimit> timeLimit = std::nullopt,
    std::optional<std::string> userAgent = std::nullopt, HostPool* pool = nullptr);

}  // namespace vexlor
