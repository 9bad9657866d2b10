// The HTTP client with a pool of connections shared by the clients of a run, against loopback
// servers: kept-alive connections reused for the next page of an origin (and not where the
// response ends them), a kept-alive connection the server closed tried again once, the cap on
// connections to one host, the delay between request starts, the hold of a Retry-After, TLS
// sessions resumed, and every wait bounded by the fetch's time limit.
#include "http/host_pool.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "http/http_client.h"
#include "support/concurrent_server.h"
#include "support/scripted_server.h"
#include "support/strings.h"
#include "support/tls_front.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The request head the client sends, with or without a pool.
std::string requestHead(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

// The page's text, or the failure's kind and message.
struct Outcome {
  std::string page;
  std::string failure;
};

Outcome fetchWith(HostPool* pool, const std::string& url,
                  std::optional<FetchTimeLimit> limit = std::nullopt, bool follow = false) {
  std::unique_ptr<HttpClient> client = createIdHttp(
      5000, kMaxPageLength, nullptr, kRedirectBodyWaitMilliseconds, limit, std::nullopt, pool);
  client->HandleRedirects(follow);
  client->UseTls(true);
  Outcome outcome;
  try {
    outcome.page = std::string(client->Get(utf8ToUtf16(url)).text.view());
  } catch (const Exception& failure) {
    outcome.failure = utf16ToUtf8(failure.kindName()) + ": " + utf16ToUtf8(failure.message());
  }
  return outcome;
}

// What the outcome shows in a table: the page, or the failure's kind alone.
std::string shown(const Outcome& outcome) {
  if (outcome.failure.empty()) return outcome.page;
  return outcome.failure.substr(0, outcome.failure.find(':'));
}

FetchTimeLimit limitOf(std::chrono::milliseconds length, std::u16string shownSeconds) {
  return FetchTimeLimit{length, std::move(shownSeconds)};
}

std::string okPage(const std::string& body, const std::string& moreFields = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + moreFields + "\r\n" + body;
}

// Waits, boundedly, for `condition`.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// --- Reuse of kept-alive connections -------------------------------------------------------

struct ReuseCase {
  const char* name;
  // What the server does after each request, one entry per fetch (three fetches).
  std::vector<std::vector<ServerStep>> answers;
  std::vector<std::string> outcomes;  // page or failure kind, per fetch
  bool reused;                        // all three over one connection, else one each
};

void PrintTo(const ReuseCase& c, std::ostream* out) { *out << c.name; }

std::vector<ReuseCase> reuseCases() {
  const std::vector<ServerStep> page = {send(okPage("page"))};
  std::vector<ReuseCase> cases;
  cases.push_back({"with a Content-Length", {page, page, page}, {"page", "page", "page"}, true});
  cases.push_back(
      {"chunked",
       {{send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npage\r\n0\r\n\r\n")},
        page,
        page},
       {"page", "page", "page"},
       true});
  cases.push_back(
      {"after a 404 whose body is read past",
       {{send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")}, page, page},
       {"EIdHTTPProtocolException", "page", "page"},
       true});
  cases.push_back(
      {"HTTP/1.0 with keep-alive",
       {{send("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\npage")},
        page,
        page},
       {"page", "page", "page"},
       true});
  // The server leaves each connection open: the client alone decides not to reuse it.
  const std::vector<ServerStep> closing = {send(okPage("page", "Connection: close\r\n"))};
  cases.push_back({"not after Connection: close",
                   {closing, closing, closing},
                   {"page", "page", "page"},
                   false});
  const std::vector<ServerStep> old = {send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\npage")};
  cases.push_back(
      {"not after HTTP/1.0 without keep-alive", {old, old, old}, {"page", "page", "page"}, false});
  const std::vector<ServerStep> toClose = {send("HTTP/1.1 200 OK\r\n\r\npage"), closeConnection()};
  cases.push_back({"not after a body read to the close",
                   {toClose, toClose, toClose},
                   {"page", "page", "page"},
                   false});
  // 2 MB of a 404's body: more than is read past, so the connection is given up.
  const std::vector<ServerStep> large = {
      send("HTTP/1.1 404 Not Found\r\nContent-Length: 2097152\r\n\r\n"),
      sendRepeated(std::string(1024, 'x'), 2048)};
  cases.push_back(
      {"not after a discarded body past its bound",
       {large, large, large},
       {"EIdHTTPProtocolException", "EIdHTTPProtocolException", "EIdHTTPProtocolException"},
       false});
  const std::vector<ServerStep> stray = {send(okPage("page") + "HTTP/1.1 200 OK\r\n")};
  cases.push_back({"not after bytes that came unasked",
                   {stray, stray, stray},
                   {"page", "page", "page"},
                   false});
  return cases;
}

class ReuseTest : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(ReuseTest, KeepsTheConnectionOnlyWhereTheResponseLeftItOpen) {
  const ReuseCase& c = GetParam();
  std::vector<ConnectionScript> scripts;
  for (const std::vector<ServerStep>& answer : c.answers) {
    if (!c.reused || scripts.empty()) scripts.emplace_back();
    scripts.back().push_back(readRequest());
    scripts.back().insert(scripts.back().end(), answer.begin(), answer.end());
  }
  ScriptedServer server(scripts);
  HostPool pool;
  std::vector<std::string> outcomes;
  std::vector<std::string> expectedRequests;
  // Each fetch by a client of its own, as the workers of a run fetch.
  for (const std::string path : {"/a", "/b?c=1", "/d"}) {
    outcomes.push_back(shown(fetchWith(&pool, server.url(path))));
    expectedRequests.push_back(requestHead(path, server.hostHeader()));
  }
  server.stop();
  EXPECT_EQ(outcomes, c.outcomes);
  EXPECT_EQ(server.connections(), c.reused ? 1 : 3);
  // The request bytes are those of a client without a pool.
  EXPECT_EQ(server.requests(), expectedRequests);
}

INSTANTIATE_TEST_SUITE_P(Table, ReuseTest, ::testing::ValuesIn(reuseCases()),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) {
                           return testNameOf(info.param.name);
                         });

// Without a pool each fetch makes its own connection, as the text mode always has.
TEST(ReuseTest, WithoutAPoolEachFetchConnectsAnew) {
  ScriptedServer server(
      {{readRequest(), send(okPage("one"))}, {readRequest(), send(okPage("two"))}});
  EXPECT_EQ(shown(fetchWith(nullptr, server.url())), "one");
  EXPECT_EQ(shown(fetchWith(nullptr, server.url())), "two");
  server.stop();
  EXPECT_EQ(server.connections(), 2);
}

// Past the bound on idle connections, the one idle longest is closed.
TEST(ReuseTest, KeepsAtMostTheBoundOfIdleConnections) {
  ConcurrentServer first([](int) { return keptAliveResponse("first"); });
  ConcurrentServer second([](int) { return keptAliveResponse("second"); }, "127.0.0.2");
  HostPool pool(HostPoolSettings{.maxIdle = 1});
  EXPECT_EQ(shown(fetchWith(&pool, first.url())), "first");
  EXPECT_EQ(shown(fetchWith(&pool, second.url())), "second");
  EXPECT_EQ(pool.idleConnections(), 1u);
  EXPECT_EQ(pool.openConnections("127.0.0.1", first.port()), 0);
  EXPECT_EQ(shown(fetchWith(&pool, second.url())), "second");
  EXPECT_EQ(shown(fetchWith(&pool, first.url())), "first");
  first.stop();
  second.stop();
  EXPECT_EQ(first.connections(), 2);
  EXPECT_EQ(second.connections(), 1);
}

// A redirect to another origin gives the first connection back to the pool: the next page of
// the first origin goes over it.
TEST(ReuseTest, RedirectHopsGoThroughThePool) {
  ScriptedServer other(
      {{readRequest(), send(okPage("there")), readRequest(), send(okPage("there again"))}},
      "127.0.0.2");
  ScriptedServer first({{readRequest(),
                         send("HTTP/1.1 302 Found\r\nLocation: " + other.url("/x") +
                              "\r\nContent-Length: 0\r\n\r\n"),
                         readRequest(), send(okPage("here"))}});
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, first.url("/"), std::nullopt, true)), "there");
  EXPECT_EQ(shown(fetchWith(&pool, first.url("/p"))), "here");
  EXPECT_EQ(shown(fetchWith(&pool, other.url("/y"))), "there again");
  first.stop();
  other.stop();
  EXPECT_EQ(first.connections(), 1);
  EXPECT_EQ(other.connections(), 1);
}

// --- A kept-alive connection that the server closed ---------------------------------------

struct StaleCase {
  const char* name;
  // After the first exchange on the first connection, what the server does with the second
  // request; then the scripts of later connections.
  std::vector<ServerStep> afterSecondRequest;
  std::vector<ConnectionScript> later;
  std::string secondOutcome;
  int connections;
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

std::vector<StaleCase> staleCases() {
  const ConnectionScript answers = {readRequest(), send(okPage("two"))};
  return {
      {"closed after the request: tried again", {closeConnection()}, {answers}, "two", 2},
      {"reset after the request: tried again", {resetConnection()}, {answers}, "two", 2},
      {"closed after part of the head: not tried again",
       {send("HTTP/1.1 200 OK\r\nContent-Le"), closeConnection()},
       {answers},
       "EIdConnClosedGracefully",
       1},
      {"tried again only once",
       {closeConnection()},
       {{readRequest(), closeConnection()}, answers},
       "EIdConnClosedGracefully",
       2},
  };
}

class StaleConnectionTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleConnectionTest, IsTriedAgainOnlyBeforeAnyByteOfTheResponse) {
  const StaleCase& c = GetParam();
  std::vector<ConnectionScript> scripts = {{readRequest(), send(okPage("one")), readRequest()}};
  scripts[0].insert(scripts[0].end(), c.afterSecondRequest.begin(), c.afterSecondRequest.end());
  scripts.insert(scripts.end(), c.later.begin(), c.later.end());
  ScriptedServer server(scripts);
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, server.url("/1"))), "one");
  EXPECT_EQ(shown(fetchWith(&pool, server.url("/2"))), c.secondOutcome);
  server.stop();
  EXPECT_EQ(server.connections(), c.connections);
  // Every request the same bytes: the retry is the same GET.
  for (const std::string& request : server.requests()) {
    EXPECT_TRUE(request == requestHead("/1", server.hostHeader()) ||
                request == requestHead("/2", server.hostHeader()))
        << request;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StaleConnectionTest, ::testing::ValuesIn(staleCases()),
                         [](const ::testing::TestParamInfo<StaleCase>& info) {
                           return testNameOf(info.param.name);
                         });

// A new connection that the server closes without an answer fails as without a pool.
TEST(StaleConnectionTest, ANewConnectionIsNotTriedAgain) {
  ScriptedServer server({{readRequest(), closeConnection()}, {readRequest(), send(okPage("x"))}});
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, server.url())), "EIdConnClosedGracefully");
  server.stop();
  EXPECT_EQ(server.connections(), 1);
}

// A connection the server closed while it stood idle is seen closed when it is taken, and a
// new one is made in its place.
TEST(StaleConnectionTest, ConnectionClosedWhileIdleIsReplaced) {
  ScriptedServer server({{readRequest(), send(okPage("one")), closeConnection()},
                         {readRequest(), send(okPage("two"))}});
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, server.url())), "one");
  ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
  std::this_thread::sleep_for(50ms);  // the close reaches the client
  EXPECT_EQ(shown(fetchWith(&pool, server.url())), "two");
  server.stop();
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(pool.openConnections("127.0.0.1", server.port()), 1);
}

// --- The cap on connections to one host and port ------------------------------------------

// While every place of a host is taken, a fetch of it waits; a fetch of another host does not.
TEST(PerHostCapTest, AFullHostHoldsUpOnlyItsOwnFetches) {
  ConcurrentServer busy([](int) { return keptAliveResponse("busy"); }, "127.0.0.1", 0, true);
  ConcurrentServer other([](int) { return keptAliveResponse("other"); }, "127.0.0.2");
  HostPool pool(HostPoolSettings{.perHost = 2});
  std::vector<std::string> outcomes(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] { outcomes[i] = shown(fetchWith(&pool, busy.url())); });
  }
  ASSERT_TRUE(eventually([&] { return busy.requests() == 2; }));
  std::this_thread::sleep_for(100ms);  // time for a third connection that must not come
  EXPECT_EQ(shown(fetchWith(&pool, other.url())), "other");
  EXPECT_EQ(busy.requests(), 2);
  EXPECT_EQ(pool.openConnections("127.0.0.1", busy.port()), 2);
  busy.release();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(outcomes, std::vector<std::string>(3, "busy"));
  EXPECT_EQ(busy.requests(), 3);
  busy.stop();
  // The third fetch took a connection the others gave back.
  EXPECT_EQ(busy.connections(), 2);
  EXPECT_EQ(busy.mostAtOnce(), 2);
}

// Many clients at once: never more connections than the cap, every page fetched, and the
// connections reused among the clients.
TEST(PerHostCapTest, ManyClientsStayWithinTheCap) {
  constexpr int kClients = 12;
  constexpr int kPagesEach = 5;
  constexpr int kCap = 3;
  ConcurrentServer server([](int index) { return keptAliveResponse(std::to_string(index)); },
                          "127.0.0.1", 5);
  HostPool pool(HostPoolSettings{.perHost = kCap});
  std::atomic<int> pages{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      for (int page = 0; page < kPagesEach; ++page) {
        const Outcome outcome =
            fetchWith(&pool, server.url(std::string("/p") += std::to_string(page)));
        if (outcome.failure.empty() && !outcome.page.empty()) ++pages;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(pages, kClients * kPagesEach);
  EXPECT_LE(pool.openConnections("127.0.0.1", server.port()), kCap);
  server.stop();
  EXPECT_LE(server.mostAtOnce(), kCap);
  EXPECT_LE(server.connections(), kCap);
  EXPECT_EQ(server.requests(), kClients * kPagesEach);
}

// The fetches that wait for a full host get its place in the order they asked: one that gives
// its place back and asks again at once goes behind them (so that, with many workers and a low
// --per-host, none waits past its turn into its --max-time), and one whose time ran out while in
// line lets the ones behind it on.
TEST(PerHostCapTest, WaitingFetchesGetThePlaceInTheOrderTheyAsked) {
  HostPool pool(HostPoolSettings{.perHost = 1});
  const ConnectionKey key{"http", "127.0.0.1", 8080, u""};
  const auto inLine = [&] { return pool.waitingFor("127.0.0.1", 8080); };
  std::optional<HostPool::Checkout> held = pool.checkout(key, true, Clock::now() + 5s);
  ASSERT_TRUE(held);
  std::mutex mutex;
  std::vector<int> order;
  const auto served = [&](int who, bool got) {
    const std::lock_guard lock(mutex);
    order.push_back(got ? who : -1 - who);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    // The second in line gives up before the place comes free.
    const auto wait = i == 1 ? 100ms : 10000ms;
    threads.emplace_back([&, i, wait] {
      const std::optional<HostPool::Checkout> place = pool.checkout(key, true, Clock::now() + wait);
      served(i, place.has_value());
    });
    EXPECT_TRUE(eventually([&] { return inLine() == size_t(i + 1); }));
  }
  EXPECT_TRUE(eventually([&] { return inLine() == 4; }));
  held.reset();
  std::optional<HostPool::Checkout> again = pool.checkout(key, true, Clock::now() + 10s);
  served(5, again.has_value());
  again.reset();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{-2, 0, 2, 3, 4, 5}));
  EXPECT_EQ(inLine(), 0u);
}

// A list of many hosts: the pool forgets each host once nothing of it is left (no connection,
// no fetch in line, no delay or hold to keep), so that its memory stays that of the hosts in
// use; what it still needs of a host it keeps.
TEST(PerHostCapTest, ForgetsTheHostsItNoLongerNeeds) {
  HostPool pool(HostPoolSettings{.perHost = 1});
  const ConnectionKey busy{"http", "127.0.0.1", 80, u""};
  std::optional<HostPool::Checkout> held = pool.checkout(busy, true, Clock::now() + 5s);
  ASSERT_TRUE(held);
  std::optional<HostPool::Checkout> turn =
      pool.checkout({"http", "127.0.0.2", 80, u""}, true, Clock::now() + 5s);
  ASSERT_TRUE(turn);
  pool.noteRetryAfter("127.0.0.2", 80, "30");
  turn.reset();
  for (int i = 0; i < 20000; ++i) {
    const std::string host = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    EXPECT_TRUE(pool.checkout({"http", host, 80, u""}, true, Clock::now() + 5s));
  }
  EXPECT_LE(pool.hostsKept(), 200u);
  EXPECT_EQ(pool.openConnections("127.0.0.1", 80), 1);
  EXPECT_FALSE(pool.checkout(busy, true, Clock::now() + 10ms));
  EXPECT_FALSE(pool.awaitTurn("127.0.0.2", 80, Clock::now() + 1s));  // still held
}

// An idle connection of another key (here: another protocol's) to the same host and port gives
// up its place to a fetch that waits for one.
TEST(PerHostCapTest, AnIdleConnectionOfAnotherKeyGivesWay) {
  HostPool pool(HostPoolSettings{.perHost = 1});
  ConcurrentServer server([](int) { return keptAliveResponse("page"); });
  EXPECT_EQ(shown(fetchWith(&pool, server.url())), "page");
  EXPECT_EQ(pool.idleConnections(), 1u);
  const ConnectionKey other{"https", "127.0.0.1", server.port(), u""};
  std::optional<HostPool::Checkout> place = pool.checkout(other, true, Clock::now() + 5s);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->idle, nullptr);  // a new connection is to be made in its place
  EXPECT_EQ(pool.idleConnections(), 0u);
  EXPECT_EQ(pool.openConnections("127.0.0.1", server.port()), 1);
  place.reset();
  EXPECT_EQ(pool.openConnections("127.0.0.1", server.port()), 0);
}

// --- The delay between the starts of requests to one host ---------------------------------

TEST(DelayTest, SpacesTheStartsOfRequestsToOneHost) {
  constexpr auto kDelay = 150ms;
  ConcurrentServer server([](int) { return keptAliveResponse("page"); });
  ConcurrentServer other([](int) { return keptAliveResponse("other"); }, "127.0.0.2");
  HostPool pool(HostPoolSettings{.perHost = 6, .delay = kDelay});
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      for (int page = 0; page < 2; ++page) EXPECT_EQ(shown(fetchWith(&pool, server.url())), "page");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shown(fetchWith(&pool, other.url())), "other");
  std::vector<Clock::time_point> times = server.requestTimes();
  ASSERT_EQ(times.size(), 6u);
  std::sort(times.begin(), times.end());
  // The turn is given just before the request goes, and the server notes each request as it
  // reads it: on a loaded machine either may run late, so a gap may look shorter than the
  // delay by some tens of milliseconds (without the delay the gaps are about 0).
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], kDelay * 2 / 3);
}

// --- Retry-After ---------------------------------------------------------------------------

// An HTTP-date `seconds` from now, as IMF-fixdate.
std::string httpDateIn(int seconds) {
  const std::time_t when = std::time(nullptr) + seconds;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

struct RetryAfterCase {
  const char* name;
  std::string status;
  std::string value;
  int dateIn = 0;  // not 0: the value is an HTTP-date this many seconds from the fetch
  // The least time between the first request and the next one; none: the next one is not held.
  std::optional<std::chrono::milliseconds> hold;
};

void PrintTo(const RetryAfterCase& c, std::ostream* out) { *out << c.name; }

std::vector<RetryAfterCase> retryAfterCases() {
  return {
      {"503 with seconds", "503 Service Unavailable", "2", 0, 2000ms},
      {"429 with seconds", "429 Too Many Requests", "1", 0, 1000ms},
      {"503 with an HTTP-date", "503 Service Unavailable", "", 3, 1900ms},
      {"more than 60 seconds: ignored", "429 Too Many Requests", "61", 0, std::nullopt},
      {"a date more than 60 seconds away: ignored", "503 Service Unavailable", "", 90,
       std::nullopt},
      {"a 200 answer's is not obeyed", "200 OK", "50", 0, std::nullopt},
      {"not a number or a date: ignored", "503 Service Unavailable", "soon", 0, std::nullopt},
  };
}

class RetryAfterTest : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, HoldsTheHostsLaterRequests) {
  const RetryAfterCase& c = GetParam();
  const std::string value = c.dateIn != 0 ? httpDateIn(c.dateIn) : c.value;
  ConcurrentServer server([&](int index) {
    return index == 0 ? keptAliveResponse("first", c.status, "Retry-After: " + value + "\r\n")
                      : keptAliveResponse("page");
  });
  HostPool pool;
  fetchWith(&pool, server.url());
  EXPECT_EQ(shown(fetchWith(&pool, server.url())), "page");
  const std::vector<Clock::time_point> times = server.requestTimes();
  ASSERT_EQ(times.size(), 2u);
  if (c.hold) {
    EXPECT_GE(times[1] - times[0], *c.hold);
  } else {
    // Far less than any hold the value could have asked for.
    EXPECT_LT(times[1] - times[0], 30s);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RetryAfterTest, ::testing::ValuesIn(retryAfterCases()),
                         [](const ::testing::TestParamInfo<RetryAfterCase>& info) {
                           return testNameOf(info.param.name);
                         });

// The hold is the answering host's alone; a fetch of the held host whose time limit ends before
// the hold does fails at once, as the time limit does, without a request.
TEST(RetryAfterTest, HoldsOnlyThatHostAndNotPastTheTimeLimit) {
  ConcurrentServer held([](int) {
    return keptAliveResponse("wait", "503 Service Unavailable", "Retry-After: 20\r\n");
  });
  ConcurrentServer other([](int) { return keptAliveResponse("other"); }, "127.0.0.2");
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, held.url())), "EIdHTTPProtocolException");
  EXPECT_EQ(shown(fetchWith(&pool, other.url())), "other");
  const auto started = Clock::now();
  const Outcome limited = fetchWith(&pool, held.url(), limitOf(1000ms, u"1"));
  EXPECT_EQ(limited.failure, "EIdFetchTimeout: Fetch took longer than 1 second.");
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(held.requests(), 1);
  ASSERT_EQ(other.requestTimes().size(), 1u);
  EXPECT_LT(other.requestTimes()[0] - held.requestTimes()[0], 10s);
}

// --- Waits bounded by the time limit -------------------------------------------------------

// A fetch that waits for a place of a full host fails when its time limit ends.
TEST(TimeLimitTest, AWaitForAPlaceEndsAtTheTimeLimit) {
  ConcurrentServer server([](int) { return keptAliveResponse("page"); }, "127.0.0.1", 0, true);
  HostPool pool(HostPoolSettings{.perHost = 1});
  std::string first;
  std::thread holder([&] { first = shown(fetchWith(&pool, server.url())); });
  ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
  const auto started = Clock::now();
  const Outcome waited = fetchWith(&pool, server.url(), limitOf(300ms, u"0.3"));
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_EQ(waited.failure, "EIdFetchTimeout: Fetch took longer than 0.3 seconds.");
  server.release();
  holder.join();
  EXPECT_EQ(first, "page");
  server.stop();
  EXPECT_EQ(server.connections(), 1);
}

// A delay that would end past the time limit fails the fetch at once.
TEST(TimeLimitTest, ATurnPastTheTimeLimitFailsAtOnce) {
  ConcurrentServer server([](int) { return keptAliveResponse("page"); });
  HostPool pool(HostPoolSettings{.delay = 30s});
  EXPECT_EQ(shown(fetchWith(&pool, server.url(), limitOf(1000ms, u"1"))), "page");
  const auto started = Clock::now();
  EXPECT_EQ(fetchWith(&pool, server.url(), limitOf(1000ms, u"1")).failure,
            "EIdFetchTimeout: Fetch took longer than 1 second.");
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(server.requests(), 1);
  // The connection that waited went back to the pool.
  EXPECT_EQ(pool.idleConnections(), 1u);
}

// --- TLS: kept-alive sessions and resumed handshakes ---------------------------------------

// The test CA trusted while a test runs: the process loads its trust store once, at its first
// https connection, and the programs that later tests start see the environment as it was.
class TrustTestCertificates {
 public:
  TrustTestCertificates() {
    const char* before = std::getenv("SSL_CERT_FILE");
    if (before != nullptr) before_ = before;
    setenv("SSL_CERT_FILE", testCertificate("root-ca.pem").c_str(), 1);
  }
  ~TrustTestCertificates() {
    if (before_) {
      setenv("SSL_CERT_FILE", before_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  TrustTestCertificates(const TrustTestCertificates&) = delete;
  TrustTestCertificates& operator=(const TrustTestCertificates&) = delete;

 private:
  std::optional<std::string> before_;
};

std::string httpsUrl(const std::string& host, const TlsFront& front,
                     const std::string& path = "/") {
  return "https://" + host + ":" + std::to_string(front.port()) + path;
}

struct ResumptionCase {
  const char* name;
  int maxVersion;
};

void PrintTo(const ResumptionCase& c, std::ostream* out) { *out << c.name; }

class TlsResumptionTest : public ::testing::TestWithParam<ResumptionCase> {};

// Each answer closes its connection; the handshakes after the first resume a session.
TEST_P(TlsResumptionTest, NewConnectionsToTheSameServerResume) {
  const TrustTestCertificates trust;
  const std::string closing = okPage("page", "Connection: close\r\n");
  ScriptedServer backend({replyAndClose(closing), replyAndClose(closing), replyAndClose(closing)});
  TlsFront front(TlsFrontOptions{.maxVersion = GetParam().maxVersion});
  front.setBackend(backend.port());
  HostPool pool;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(shown(fetchWith(&pool, httpsUrl("localhost", front))), "page");
  front.stop();
  backend.stop();
  EXPECT_EQ(front.handshakes(), 3);
  EXPECT_EQ(front.resumedHandshakes(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, TlsResumptionTest,
                         ::testing::Values(ResumptionCase{"Tls13", 0},
                                           ResumptionCase{"Tls12", TLS1_2_VERSION}),
                         [](const ::testing::TestParamInfo<ResumptionCase>& info) {
                           return std::string(info.param.name);
                         });

// A session is offered only to the name it was made with; without a pool none outlives its
// connection.
TEST(TlsResumptionTest, ASessionGoesOnlyToItsOwnNameAndOnlyWithAPool) {
  const TrustTestCertificates trust;
  const std::string closing = okPage("page", "Connection: close\r\n");
  ScriptedServer backend({replyAndClose(closing), replyAndClose(closing), replyAndClose(closing),
                          replyAndClose(closing)});
  TlsFront front;
  front.setBackend(backend.port());
  EXPECT_EQ(shown(fetchWith(nullptr, httpsUrl("localhost", front))), "page");
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, httpsUrl("localhost", front))), "page");
  EXPECT_EQ(shown(fetchWith(&pool, httpsUrl("127.0.0.1", front))), "page");
  EXPECT_EQ(front.resumedHandshakes(), 0);
  EXPECT_EQ(shown(fetchWith(&pool, httpsUrl("localhost", front))), "page");
  front.stop();
  backend.stop();
  EXPECT_EQ(front.handshakes(), 4);
  EXPECT_EQ(front.resumedHandshakes(), 1);
}

// Consecutive pages of an https origin go over one TLS connection: one handshake.
TEST(TlsResumptionTest, KeptAliveTlsConnectionCarriesTheNextPage) {
  const TrustTestCertificates trust;
  ScriptedServer backend(
      {{readRequest(), send(okPage("one")), readRequest(), send(okPage("two"))}});
  TlsFront front;
  front.setBackend(backend.port());
  HostPool pool;
  EXPECT_EQ(shown(fetchWith(&pool, httpsUrl("localhost", front, "/1"))), "one");
  EXPECT_EQ(shown(fetchWith(&pool, httpsUrl("localhost", front, "/2"))), "two");
  front.stop();
  backend.stop();
  EXPECT_EQ(front.handshakes(), 1);
  EXPECT_EQ(backend.connections(), 1);
  const std::string host = "localhost:" + std::to_string(front.port());
  EXPECT_EQ(backend.requests(),
            (std::vector<std::string>{requestHead("/1", host), requestHead("/2", host)}));
}

}  // namespace
}  // namespace vexlor
