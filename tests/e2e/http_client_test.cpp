#include "http/http_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "base/failures.h"
#include "base/text.h"
#include "support/scripted_server.h"
#include "support/slow_test.h"
#include "support/strings.h"
#include "term/progress.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

// The request head the client sends; "{host}" stands for the server's "address:port".
std::string requestHead(const std::string& target, const std::string& cookie = "",
                        const std::string& host = "{host}") {
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                     "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                     "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
  return head + "\r\n";
}

struct FetchResult {
  std::u16string page;
  int32_t code = 0;
  std::u16string text;
  std::string failure;  // "kind: message", empty on success
};

// Without `redirectBodyWaitMs`, the client waits for a redirect's body as long as it does when
// that is not given.
FetchResult fetch(const std::string& url, bool follow, int readTimeoutMs = 5000,
                  std::optional<int> redirectBodyWaitMs = std::nullopt) {
  std::unique_ptr<HttpClient> client =
      redirectBodyWaitMs ? createIdHttp(readTimeoutMs, kMaxPageLength, nullptr, *redirectBodyWaitMs)
                         : createIdHttp(readTimeoutMs);
  client->HandleRedirects(follow);
  FetchResult result;
  try {
    result.page = utf8ToUtf16(client->Get(utf8ToUtf16(url)).text.view());
  } catch (const Exception& failure) {
    result.failure = utf16ToUtf8(failure.kindName()) + ": " + utf16ToUtf8(failure.message());
  }
  result.code = client->ResponseCode();
  result.text = client->ResponseText();
  client->Disconnect();
  return result;
}

struct FetchCase {
  const char* name;
  std::vector<ConnectionScript> scripts;
  std::string path;  // after "http://address:port"
  bool follow;
  std::vector<std::string> requests;
  int32_t code;
  std::u16string text;
  std::u16string page;
  std::string failure;
  int connections = 1;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";

ConnectionScript keepAlive(std::vector<std::string> responses) {
  ConnectionScript script;
  for (std::string& response : responses) {
    script.push_back(readRequest());
    script.push_back(send(std::move(response)));
  }
  return script;
}

std::vector<FetchCase> fetchCases() {
  std::vector<FetchCase> cases;
  cases.push_back(
      {"200 without charset: one character per byte",
       {replyAndClose(kOk + "Content-Type: text/html\r\nContent-Length: 5\r\n\r\ncaf\xC3\xA9")},
       "/",
       false,
       {requestHead("/")},
       200,
       u"HTTP/1.1 200 OK",
       u"caf\u00C3\u00A9",
       ""});
  cases.push_back(
      {"200 with UTF-8 charset",
       {replyAndClose(kOk + "Content-Type: text/html; charset=UTF-8\r\n\r\ncaf\xC3\xA9")},
       "/p?q=1#frag",
       false,
       {requestHead("/p?q=1")},
       200,
       u"HTTP/1.1 200 OK",
       u"caf\u00E9",
       ""});
  cases.push_back(
      {"us-ascii",
       {replyAndClose(kOk + "Content-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xC3\xA9")},
       "/",
       false,
       {requestHead("/")},
       200,
       u"HTTP/1.1 200 OK",
       u"caf??",
       ""});
  cases.push_back(
      {"XML media type with an encoding declaration",
       {replyAndClose(kOk + "Content-Type: application/xml; charset=utf-8\r\n\r\n"
                            "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xB1</a>")},
       "/",
       false,
       {requestHead("/")},
       200,
       u"HTTP/1.1 200 OK",
       u"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\u0105</a>",
       ""});
  cases.push_back({"204",
                   {replyAndClose("HTTP/1.1 204 No Content\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   204,
                   u"HTTP/1.1 204 No Content",
                   u"",
                   ""});
  cases.push_back({"404",
                   {replyAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")},
                   "/missing",
                   false,
                   {requestHead("/missing")},
                   404,
                   u"HTTP/1.1 404 Not Found",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 404 Not Found"});
  cases.push_back({"401 is a status like any other, credentials are never sent",
                   {replyAndClose("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n"
                                  "Content-Length: 0\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   401,
                   u"HTTP/1.1 401 Unauthorized",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 401 Unauthorized"});
  cases.push_back({"301 while redirects are off",
                   {replyAndClose("HTTP/1.1 301 Moved Permanently\r\nLocation: /next\r\n"
                                  "Content-Length: 0\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   301,
                   u"HTTP/1.1 301 Moved Permanently",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 301 Moved Permanently"});
  cases.push_back({"301 followed on the same connection",
                   {keepAlive({"HTTP/1.1 301 Moved Permanently\r\nLocation: /next\r\n"
                               "Content-Length: 4\r\n\r\ngone",
                               kOk + "Content-Length: 10\r\n\r\nmoved here"})},
                   "/",
                   true,
                   {requestHead("/"), requestHead("/next")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"moved here",
                   ""});
  cases.push_back({"3xx without Location fails",
                   {replyAndClose("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n")},
                   "/",
                   true,
                   {requestHead("/")},
                   302,
                   u"HTTP/1.1 302 Found",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 302 Found"});
  cases.push_back({"304 is never followed",
                   {replyAndClose("HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n")},
                   "/",
                   true,
                   {requestHead("/")},
                   304,
                   u"HTTP/1.1 304 Not Modified",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 304 Not Modified"});
  {
    std::vector<std::string> responses;
    std::vector<std::string> requests;
    for (int i = 1; i <= 20; ++i) {
      responses.push_back("HTTP/1.1 302 Hop " + std::to_string(i) + "\r\nLocation: /r" +
                          std::to_string(i) + "\r\nContent-Length: 0\r\n\r\n");
      if (i <= 15) requests.push_back(requestHead(i == 1 ? "/" : "/r" + std::to_string(i - 1)));
    }
    cases.push_back({"redirect chain stops at the 15th redirect response",
                     {keepAlive(responses)},
                     "/",
                     true,
                     requests,
                     302,
                     u"HTTP/1.1 302 Hop 15",
                     u"",
                     ""});
  }
  cases.push_back({"relative location against the request's path",
                   {keepAlive({"HTTP/1.1 302 Found\r\nLocation: ../other?x=1\r\n"
                               "Content-Length: 0\r\n\r\n",
                               kOk + "Content-Length: 2\r\n\r\nok"})},
                   "/dir/sub/page",
                   true,
                   {requestHead("/dir/sub/page"), requestHead("/dir/other?x=1")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"ok",
                   ""});
  cases.push_back({"absolute location after Connection: close opens a new connection",
                   {replyAndClose("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/abs\r\n"
                                  "Connection: close\r\nContent-Length: 0\r\n\r\n"),
                    replyAndClose(kOk + "Content-Length: 3\r\n\r\nabs")},
                   "/",
                   true,
                   {requestHead("/"), requestHead("/abs")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"abs",
                   "",
                   2});
  cases.push_back({"stray bytes after a response: the next request gets a new connection",
                   {{readRequest(),
                     send("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\nSTRAY")},
                    replyAndClose(kOk + "Content-Length: 1\r\n\r\nb")},
                   "/",
                   true,
                   {requestHead("/"), requestHead("/b")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"b",
                   "",
                   2});
  cases.push_back({"empty Location is no Location",
                   {replyAndClose("HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n")},
                   "/",
                   true,
                   {requestHead("/")},
                   302,
                   u"HTTP/1.1 302 Found",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 302 Found"});
  {
    std::vector<std::string> loop(
        15, "HTTP/1.1 301 Again\r\nLocation: /self\r\nContent-Length: 0\r\n\r\n");
    std::vector<std::string> requests(1, requestHead("/self"));
    requests.resize(15, requestHead("/self"));
    cases.push_back({"redirect loop to itself ends at the 15th",
                     {keepAlive(loop)},
                     "/self",
                     true,
                     requests,
                     301,
                     u"HTTP/1.1 301 Again",
                     u"",
                     ""});
  }
  cases.push_back({"redirect to https",
                   {keepAlive({"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/\r\n"
                               "Content-Length: 0\r\n\r\n"})},
                   "/",
                   true,
                   {requestHead("/")},
                   302,
                   u"HTTP/1.1 302 Found",
                   u"",
                   "EIdIOHandlerPropInvalid: IOHandler value is not valid"});
  cases.push_back(
      {"redirect to a closed port keeps the redirect's status",
       {keepAlive({"HTTP/1.1 307 Temporary\r\nLocation: http://127.0.0.1:" +
                   std::to_string(closedLoopbackPort()) + "/\r\nContent-Length: 0\r\n\r\n"})},
       "/",
       true,
       {requestHead("/")},
       307,
       u"HTTP/1.1 307 Temporary",
       u"",
       "EIdSocketError: Socket Error # 10061\r\nConnection refused."});
  cases.push_back({"redirect to a host that does not resolve",
                   {keepAlive({"HTTP/1.1 302 Found\r\nLocation: http://gone.invalid/\r\n"
                               "Content-Length: 0\r\n\r\n"})},
                   "/",
                   true,
                   {requestHead("/")},
                   302,
                   u"HTTP/1.1 302 Found",
                   u"",
                   "EIdSocketError: Socket Error # 11001\r\nHost not found."});
  cases.push_back(
      {"chunked with trailers",
       {replyAndClose(kOk + "Transfer-Encoding: chunked\r\n\r\n"
                            "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nExpires: never\r\n\r\n")},
       "/",
       false,
       {requestHead("/")},
       200,
       u"HTTP/1.1 200 OK",
       u"Wikipedia",
       ""});
  cases.push_back({"body cut short of its Content-Length is a failure",
                   {replyAndClose(kOk + "Content-Length: 1000\r\n\r\nonly this")},
                   "/",
                   false,
                   {requestHead("/")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   "EIdConnClosedGracefully: Connection Closed Gracefully."});
  cases.push_back({"close before the status line",
                   {{readRequest(), closeConnection()}},
                   "/",
                   false,
                   {requestHead("/")},
                   -1,
                   u"",
                   u"",
                   "EIdConnClosedGracefully: Connection Closed Gracefully."});
  cases.push_back({"close inside the status line",
                   {{readRequest(), send("HTTP/1.1 200 O"), closeConnection()}},
                   "/",
                   false,
                   {requestHead("/")},
                   -1,
                   u"",
                   u"",
                   "EIdConnClosedGracefully: Connection Closed Gracefully."});
  cases.push_back({"close inside a chunked body",
                   {replyAndClose(kOk + "Transfer-Encoding: chunked\r\n\r\n10\r\nshort")},
                   "/",
                   false,
                   {requestHead("/")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   "EIdConnClosedGracefully: Connection Closed Gracefully."});
  cases.push_back({"line over 16384 bytes",
                   {replyAndClose(kOk + "X-Long: " + std::string(16400, 'a') + "\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."});
  cases.push_back(
      {"100 then 200",
       {replyAndClose("HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 4\r\n\r\nreal")},
       "/",
       false,
       {requestHead("/")},
       200,
       u"HTTP/1.1 200 OK",
       u"real",
       ""});
  cases.push_back({"status line without a number",
                   {replyAndClose("HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   -1,
                   u"HTTP/1.1 OK",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 OK"});
  cases.push_back({"101 is not a success",
                   {replyAndClose("HTTP/1.1 101 Switching\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   101,
                   u"HTTP/1.1 101 Switching",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 101 Switching"});
  cases.push_back({"server text is made safe for the terminal",
                   {replyAndClose("HTTP/1.1 500 \x1B]0;title\x07\tcaf\xC3\xA9\x7F\r\n"
                                  "Content-Length: 0\r\n\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   500,
                   u"HTTP/1.1 500 ?]0;title?\tcaf???",
                   u"",
                   "EIdHTTPProtocolException: HTTP/1.1 500 ?]0;title?\tcaf???"});
  cases.push_back({"cookies kept within a fetch",
                   {keepAlive({"HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\n"
                               "Set-Cookie: b=2; Path=/elsewhere\r\n"
                               "Set-Cookie: c=3; Secure\r\nLocation: /next\r\n"
                               "Content-Length: 0\r\n\r\n",
                               kOk + "Content-Length: 0\r\n\r\n"})},
                   "/",
                   true,
                   {requestHead("/"), requestHead("/next", "a=1")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   ""});
  cases.push_back({"reset in the headers",
                   {{readRequest(), send(kOk + "Content-"), stall(100), resetConnection()}},
                   "/",
                   false,
                   {requestHead("/")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."});
  cases.push_back({"invalid chunk size",
                   {replyAndClose(kOk + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n")},
                   "/",
                   false,
                   {requestHead("/")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   "EIdHTTPFramingError: Invalid chunk size."});
  cases.push_back(
      {"response split into small pieces",
       {{readRequest(), send(kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 3),
         closeConnection()}},
       "/",
       false,
       {requestHead("/")},
       200,
       u"HTTP/1.1 200 OK",
       u"abc",
       ""});
  cases.push_back({"blank, CR LF and non-ASCII in the target go out percent-encoded",
                   {replyAndClose(kOk + "Content-Length: 0\r\n\r\n")},
                   "/a b/x\r\nInjected: yes/caf\xC3\xA9?q=\xC3\xA9 1",
                   false,
                   {requestHead("/a%20b/x%0D%0AInjected:%20yes/caf%C3%A9?q=%C3%A9%201")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   ""});
  cases.push_back({"blanks and non-ASCII in a Location go out percent-encoded",
                   {keepAlive({"HTTP/1.1 302 Found\r\nLocation: /new place\t\xC3\xA9\r\n"
                               "Content-Length: 0\r\n\r\n",
                               kOk + "Content-Length: 0\r\n\r\n"})},
                   "/",
                   true,
                   {requestHead("/"), requestHead("/new%20place%09%C3%A9")},
                   200,
                   u"HTTP/1.1 200 OK",
                   u"",
                   ""});
  return cases;
}

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class FetchesOverTheScriptedServer : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchesOverTheScriptedServer, GivesTheExpectedResultAndRequests) {
  const FetchCase& c = GetParam();
  ScriptedServer server(c.scripts);
  const FetchResult result = fetch(server.url(c.path), c.follow);
  server.stop();
  EXPECT_EQ(result.failure, c.failure);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.text, c.text);
  EXPECT_EQ(result.page, c.page);
  std::vector<std::string> expected;
  for (const std::string& request : c.requests)
    expected.push_back(replaceAll(request, "{host}", server.hostHeader()));
  EXPECT_EQ(server.requests(), expected);
  EXPECT_EQ(server.connections(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(Table, FetchesOverTheScriptedServer, ::testing::ValuesIn(fetchCases()),
                         [](const ::testing::TestParamInfo<FetchCase>& info) {
                           return testNameOf(info.param.name);
                         });

TEST(HttpClientTest, SendsTheExactRequestBytes) {
  ScriptedServer server({replyAndClose(kOk + "Content-Length: 0\r\n\r\n")});
  fetch("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/path?a=b#frag", false);
  server.stop();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /path?a=b HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "Accept-Encoding: identity\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n");
}

// However a numeric host is written, the Host header carries its dotted-decimal form.
TEST(HttpClientTest, SendsTheDottedFormOfANumericHost) {
  ScriptedServer server({replyAndClose(kOk + "Content-Length: 0\r\n\r\n")});
  const std::string port = std::to_string(server.port());
  const FetchResult result = fetch("http://0x7f.0.1:" + port + "/", false);
  server.stop();
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(server.requests(), std::vector<std::string>{requestHead("/", "", "127.0.0.1:" + port)});
}

// The request line and Host field that a target and a Location give, as the server gets them.
// "{port}" is the server's port. The host forms, escapes and paths are those where the URL
// parser reads an address otherwise than a plain reading of the text would. A target goes out
// as it is written (the case of its host, its dot segments) but for what the request line cannot
// carry; a Location goes out as the parser resolves it.
struct WireCase {
  const char* given;   // the target, or the Location answered to a request of /dir/page?x
  const char* target;  // the request target sent, or, for a failed Location, the failure
  const char* host;    // the Host field sent
};

// A server may close a kept-alive connection just as the next request goes out on it (here:
// it reads the redirect's request and closes without an answer). The request goes again, once,
// on a new connection, and the fetch ends as if the close had come in time.
TEST(HttpClientTest, ARedirectOnAConnectionTheServerJustClosedGoesAgainOnANewOne) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    ScriptedServer server(
        {{readRequest(), send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"),
          readRequest(), reset ? resetConnection() : closeConnection()},
         replyAndClose(kOk + "Content-Length: 4\r\n\r\nnext")});
    const FetchResult result = fetch(server.url("/first"), true);
    server.stop();
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.code, 200);
    EXPECT_EQ(result.page, u"next");
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[1], server.requests()[2]);
  }
}

TEST(HttpClientTest, SendsTheRequestTargetAndHostThatTheUrlParserReads) {
  const WireCase targets[] = {
      {"http://127.0.0.1:{port}", "/", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/a/../b/./c", "/a/../b/./c", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/a/%2e%2E/b?/../q", "/a/%2e%2E/b?/../q", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/../..", "/../..", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}\\..\\a\\.\\\"b\"?'\\..#/..", "/../a/./%22b%22?%27\\..",
       "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/q\"<>`{}?'\"<>`{}#x y", "/q%22%3C%3E%60%7B%7D?%27%22%3C%3E`{}",
       "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/a b\tc\r\n\x01\x7f\xc3\xa9 ", "/a%20b%09c%0D%0A%01%7F%C3%A9%20",
       "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}\\a\\b?c\\d#e", "/a/b?c\\d", "127.0.0.1:{port}"},
      {"http://ann:pw@127.0.0.1:{port}/", "/", "127.0.0.1:{port}"},
      {"http://127.0.0.1:0{port}/", "/", "127.0.0.1:{port}"},
      {"http://0x7f.1:{port}/", "/", "127.0.0.1:{port}"},
      {"http://%31%32%37.0.0.1:{port}/", "/", "127.0.0.1:{port}"},
      {"http://LocalHost:{port}/", "/", "LocalHost:{port}"},
      {"http://LOCALHOST:{port}/x/../y", "/x/../y", "LOCALHOST:{port}"},
      {"http://127.1:{port}/", "/", "127.0.0.1:{port}"},
      {"http://2130706433:{port}/", "/", "127.0.0.1:{port}"},
      {"http://%6cocalhost:{port}/", "/", "localhost:{port}"},
  };
  for (const WireCase& c : targets) {
    SCOPED_TRACE(c.given);
    ScriptedServer server({replyAndClose(kOk + "Content-Length: 0\r\n\r\n")});
    const std::string port = std::to_string(server.port());
    const FetchResult result = fetch(replaceAll(c.given, "{port}", port), false);
    server.stop();
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(server.requests(), std::vector<std::string>{requestHead(
                                     c.target, "", replaceAll(c.host, "{port}", port))});
  }
  const WireCase locations[] = {
      {"../a/%2e%2e/b", "/b", "127.0.0.1:{port}"},
      {"/p a\tb\xc3\xa9", "/p%20a%09b%C3%A9", "127.0.0.1:{port}"},
      {"/q\"<>`{}?'<", "/q%22%3C%3E%60%7B%7D?%27%3C", "127.0.0.1:{port}"},
      {"?only", "/dir/page?only", "127.0.0.1:{port}"},
      {"#frag", "/dir/page?x", "127.0.0.1:{port}"},
      {"HTTP://127.0.0.1:{port}/A/./B/../C", "/A/C", "127.0.0.1:{port}"},
      {"\\\\127.0.0.1:{port}\\s\\t", "/s/t", "127.0.0.1:{port}"},
      {"http:\\\\127.0.0.1:{port}\\u", "/u", "127.0.0.1:{port}"},
      {"http://alice:pw@127.0.0.1:{port}/z", "/z", "127.0.0.1:{port}"},
      {"//LOCALHOST:{port}/x", "/x", "localhost:{port}"},
      {"http://LocalHost:{port}/a/./b/../c?d/..#e", "/a/c?d/..", "localhost:{port}"},
      {"http://%6cocalhost:{port}/y", "/y", "localhost:{port}"},
      {"//0x7f.1:{port}/n", "/n", "127.0.0.1:{port}"},
      {"http:/x", "EIdUnknownProtocol: Unknown Protocol", ""},
      {"http:x", "EIdUnknownProtocol: Unknown Protocol", ""},
      {"mailto:a@b.invalid", "EIdUnknownProtocol: Unknown Protocol", ""},
      {"http://a\"b.invalid/", "EIdSocketError: Socket Error # 11001\r\nHost not found.", ""},
  };
  for (const WireCase& c : locations) {
    SCOPED_TRACE(c.given);
    ScriptedServer server({replyAndClose(std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.given +
                                         "\r\nContent-Length: 0\r\n\r\n"),
                           replyAndClose(kOk + "Content-Length: 0\r\n\r\n")});
    const std::string port = std::to_string(server.port());
    const FetchResult result = fetch(server.url("/dir/page?x"), true);
    server.stop();
    std::vector<std::string> expected{requestHead("/dir/page?x", "", server.hostHeader())};
    if (std::string_view(c.target).starts_with("/")) {
      EXPECT_EQ(result.failure, "");
      expected.push_back(requestHead(c.target, "", replaceAll(c.host, "{port}", port)));
    } else {
      EXPECT_EQ(result.failure, c.target);
    }
    EXPECT_EQ(server.requests(), expected);
  }
}

// The Host field keeps the case the target wrote its host in; the connection and the cookies go
// by the name as the URL parser reads it, so a redirect to the same host in lower case takes the
// same connection and the cookie.
TEST(HttpClientTest, KeepsTheConnectionAndCookiesOfAHostWrittenInCapitals) {
  ScriptedServer server(
      {keepAlive({"HTTP/1.1 302 Found\r\nSet-Cookie: k=1\r\nLocation: /next\r\n"
                  "Content-Length: 0\r\n\r\n",
                  kOk + "Content-Length: 0\r\n\r\n"})});
  const std::string port = std::to_string(server.port());
  const FetchResult result = fetch("http://LocalHost:" + port + "/First", true);
  server.stop();
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{requestHead("/First", "", "LocalHost:" + port),
                                      requestHead("/next", "k=1", "localhost:" + port)}));
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClientTest, DoesNotCarryCookiesToAnotherHost) {
  ScriptedServer other({replyAndClose(kOk + "Content-Length: 5\r\n\r\nother")}, "127.0.0.2");
  ScriptedServer first(
      {replyAndClose("HTTP/1.1 302 Found\r\nSet-Cookie: session=secret\r\n"
                     "Set-Cookie: wide=1; Domain=127.0.0.1\r\nLocation: " +
                     other.url("/landing") + "\r\nContent-Length: 0\r\n\r\n")});
  const FetchResult result = fetch(first.url("/"), true);
  first.stop();
  other.stop();
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.page, u"other");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0], requestHead("/landing", "", other.hostHeader()));
}

TEST(HttpClientTest, FetchesOverIpv6Loopback) {
  std::unique_ptr<ScriptedServer> server;
  try {
    server = std::make_unique<ScriptedServer>(
        std::vector<ConnectionScript>{replyAndClose(kOk + "Content-Length: 2\r\n\r\nv6"),
                                      replyAndClose(kOk + "Content-Length: 0\r\n\r\n")},
        "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  const FetchResult result = fetch(server->url("/"), false);
  // However the address is written, the Host field carries it as it was written.
  const std::string port = std::to_string(server->port());
  const FetchResult longForm = fetch("http://[0:0:0::0:1]:" + port + "/", false);
  server->stop();
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.page, u"v6");
  EXPECT_EQ(longForm.failure, "");
  EXPECT_EQ(server->requests(),
            (std::vector<std::string>{requestHead("/", "", server->hostHeader()),
                                      requestHead("/", "", "[0:0:0::0:1]:" + port)}));
  // An IPv4-mapped address reaches the IPv4 loopback and goes out as written too.
  ScriptedServer mapped({replyAndClose(kOk + "Content-Length: 0\r\n\r\n")});
  const std::string mappedPort = std::to_string(mapped.port());
  const FetchResult mappedResult = fetch("http://[::FFFF:127.0.0.1]:" + mappedPort + "/", false);
  mapped.stop();
  EXPECT_EQ(mappedResult.failure, "");
  EXPECT_EQ(mapped.requests(),
            std::vector<std::string>{requestHead("/", "", "[::FFFF:127.0.0.1]:" + mappedPort)});
}

TEST(HttpClientTest, StopsWaitingAfterTheReadTimeOut) {
  const std::string timedOut = "EIdReadTimeout: Read timed out.";
  struct Stall {
    const char* name;
    ConnectionScript script;
    int32_t code;
  };
  const Stall stalls[] = {
      {"before the status line", {readRequest(), stall(3000)}, -1},
      {"inside the headers", {readRequest(), send(kOk + "X-A: 1\r\n"), stall(3000)}, 200},
      {"inside the body",
       {readRequest(), send(kOk + "Content-Length: 9\r\n\r\nabc"), stall(3000)},
       200},
      {"inside a chunked body's trailers",
       {readRequest(), send(kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n"), stall(3000)},
       200},
  };
  for (const Stall& s : stalls) {
    SCOPED_TRACE(s.name);
    ScriptedServer server({s.script});
    // The server holds the connection open after its stall, so only the client's own bound
    // can end the wait.
    const FetchResult result = fetch(server.url("/"), false, 300);
    server.stop();
    EXPECT_EQ(result.failure, timedOut);
    EXPECT_EQ(result.code, s.code);
  }
}

// A followed redirect's body that has not begun within the wait (a setting, or the read time-out
// when that is shorter) is left, and the next request takes a new connection; had the client
// waited for the body, it would have sent that request on the first one. (The server takes the
// next connection only once the body is sent: the read time-out must outlast the difference.)
struct LateRedirectBody {
  const char* name;
  int readTimeoutMs;
  std::optional<int> redirectBodyWaitMs;  // none: the client's own
  int bodyAfterMs;
};

void expectRedirectBodyLeft(const LateRedirectBody& c) {
  SCOPED_TRACE(c.name);
  ScriptedServer server(
      {{readRequest(), send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\n"),
        stall(c.bodyAfterMs), send("later"), readRequest(),
        send(kOk + "Content-Length: 6\r\n\r\nreused")},
       replyAndClose(kOk + "Content-Length: 4\r\n\r\ndone")});
  const FetchResult result = fetch(server.url("/"), true, c.readTimeoutMs, c.redirectBodyWaitMs);
  server.stop();
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.page, u"done");
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClientTest, LeavesARedirectBodyThatBeginsTooLate) {
  const LateRedirectBody cases[] = {
      {"after the wait given", 20000, 300, 900},
      {"after a read time-out shorter than the wait", 600, 5000, 900}};
  for (const LateRedirectBody& c : cases) expectRedirectBodyLeft(c);
}

// The wait when none is given: 5 s, so a body that begins later is left.
VEXLOR_SLOW_TEST(HttpClientTest, LeavesARedirectBodyThatBeginsAfterTheUsualWait) {
  expectRedirectBodyLeft({"after the usual wait", 20000, std::nullopt, 5500});
}

TEST(HttpClientTest, FailsForUnusableTargetsBeforeSendingAnything) {
  struct Unusable {
    std::string target;
    std::string failure;
  };
  const Unusable cases[] = {
      {"https://127.0.0.1/", "EIdIOHandlerPropInvalid: IOHandler value is not valid"},
      {"httpfoo.example", "EIdUnknownProtocol: Unknown Protocol"},
      {"gopher://127.0.0.1/", "EIdUnknownProtocol: Unknown Protocol"},
      {"http:///x", "EIdHostRequired: "},
      {"http://no-such-host.invalid/", "EIdSocketError: Socket Error # 11001\r\nHost not found."},
      {"http://bad host/", "EIdSocketError: Socket Error # 11001\r\nHost not found."},
      {"http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/",
       "EIdSocketError: Socket Error # 10061\r\nConnection refused."},
  };
  for (const Unusable& c : cases) {
    SCOPED_TRACE(c.target);
    const FetchResult result = fetch(c.target, true);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.text, u"");
    EXPECT_EQ(result.page, u"");
  }
}

// What an observer of the transfer hears, for responses whose bytes arrive in pieces.
TEST(HttpClientTest, TellsTheObserverTheBytesReceivedAndTheLengthTheyWillReach) {
  struct Recorder : TransferObserver {
    void transferred(uint64_t received, uint64_t expected) override {
      heard.emplace_back(received, expected);
    }
    std::vector<std::pair<uint64_t, uint64_t>> heard;
  };
  const std::string body(5000, 'x');
  const std::string withLength = kOk + "Content-Length: 5000\r\n\r\n" + body;
  const std::string chunked =
      kOk + "Transfer-Encoding: chunked\r\n\r\n1388\r\n" + body + "\r\n0\r\n\r\n";
  // "Connection: close": the next request goes on a new connection, whenever the server's
  // close of this one arrives.
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /next\r\nConnection: close\r\n"
      "Content-Length: 3\r\n\r\nabc";
  struct Case {
    const char* name;
    std::vector<ConnectionScript> scripts;
    uint64_t total;          // bytes the fetch receives in all
    uint64_t finalExpected;  // what the last report gives as the length to reach
  };
  const Case cases[] = {
      {"length known",
       {{readRequest(), send(withLength, 700), closeConnection()}},
       withLength.size(),
       withLength.size()},
      {"chunked: length unknown",
       {{readRequest(), send(chunked, 700), closeConnection()}},
       chunked.size(),
       0},
      {"after a followed redirect, the whole fetch",
       {{readRequest(), send(redirect), closeConnection()},
        {readRequest(), send(withLength, 700), closeConnection()}},
       redirect.size() + withLength.size(),
       redirect.size() + withLength.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.scripts);
    Recorder recorder;
    std::unique_ptr<HttpClient> client = createIdHttp(5000, kMaxPageLength, &recorder);
    client->HandleRedirects(true);
    EXPECT_EQ(client->Get(utf8ToUtf16(server.url("/"))).text.view(), body);
    ASSERT_FALSE(recorder.heard.empty());
    EXPECT_EQ(recorder.heard.back(), std::make_pair(c.total, c.finalExpected));
    for (size_t i = 1; i < recorder.heard.size(); ++i) {
      EXPECT_LE(recorder.heard[i - 1].first, recorder.heard[i].first);
      // A known length is never below what has arrived.
      if (recorder.heard[i].second != 0) {
        EXPECT_GE(recorder.heard[i].second, recorder.heard[i].first);
      }
    }
  }
}

TEST(HttpClientTest, AnObservedFetchStillEndsAtTheReadTimeOut) {
  struct Silent : TransferObserver {
    void transferred(uint64_t, uint64_t) override { ++calls; }
    int calls = 0;
  } observer;
  ScriptedServer server(
      {{readRequest(), send(kOk + "Content-Length: 10\r\n\r\nabc"), stall(5000)}});
  std::unique_ptr<HttpClient> client = createIdHttp(500, kMaxPageLength, &observer);
  EXPECT_THROW(client->Get(utf8ToUtf16(server.url("/"))), EIdReadTimeout);
  // While the server was silent, the observer went on hearing from the fetch.
  EXPECT_GT(observer.calls, 2);
}

TEST(HttpClientTest, DisconnectWithoutAConnectionIsHarmless) {
  std::unique_ptr<HttpClient> client = createIdHttp();
  client->Disconnect();
  client->Disconnect();
  EXPECT_EQ(client->ResponseCode(), -1);
  EXPECT_EQ(client->ResponseText(), u"");
}

}  // namespace
}  // namespace vexlor
