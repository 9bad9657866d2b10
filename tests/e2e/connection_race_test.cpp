// Connecting to a name's addresses one after another (RFC 8305): a resolver that gives a fixed
// list, and loopback sockets on one port that refuse, never answer, or answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failures.h"
#include "net/resolver.h"
#include "net/socket.h"
#include "support/full_accept_queue.h"
#include "support/loopback_socket.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

// Gives the same addresses for every name.
class ListResolver : public Resolver {
 public:
  explicit ListResolver(std::vector<SocketAddress> addresses) : addresses_(std::move(addresses)) {}
  std::vector<SocketAddress> resolve(const std::string&, bool) const override { return addresses_; }

 private:
  std::vector<SocketAddress> addresses_;
};

enum class Peer {
  kRefuses,  // a bound socket that does not listen: the SYN is answered with RST
  kSilent,   // a full accept queue: the SYN is dropped, again and again
  kAnswers,  // a listener: the handshake completes (nothing is accepted)
  // An address of a family the system cannot open a socket for (as IPv6 where it is turned
  // off): its attempt fails at once with 10047.
  kNoSuchFamily,
};

struct Endpoint {
  Peer peer;
  std::string address;  // "127.0.0.1", "127.0.0.2" or "::1"; none for kNoSuchFamily
};

// The sockets of a case's endpoints, all on one port, so that the one port the connection is
// given reaches each of them.
class Endpoints {
 public:
  explicit Endpoints(const std::vector<Endpoint>& endpoints) {
    for (const Endpoint& endpoint : endpoints) {
      if (endpoint.peer == Peer::kNoSuchFamily) continue;
      if (endpoint.peer == Peer::kSilent) {
        silent_.push_back(std::make_unique<FullAcceptQueue>(endpoint.address, port_));
        port_ = silent_.back()->port();
        continue;
      }
      const int fd = bindLoopbackSocket(endpoint.address, port_);
      if (fd < 0) throw std::runtime_error("port taken on " + endpoint.address);
      sockets_.push_back(fd);
      port_ = boundPort(fd);
      if (endpoint.peer == Peer::kAnswers) {
        if (::listen(fd, 16) != 0) throw std::runtime_error("listen failed");
        listeners_.push_back({endpoint.address, fd});
      }
    }
  }
  ~Endpoints() {
    for (const int fd : sockets_) ::close(fd);
  }
  Endpoints(const Endpoints&) = delete;
  Endpoints& operator=(const Endpoints&) = delete;

  uint16_t port() const { return port_; }
  // The answering addresses that a connection reached, once for each connection.
  std::vector<std::string> reached() const {
    std::vector<std::string> addresses;
    for (const auto& [address, fd] : listeners_) {
      while (true) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1) break;
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) break;
        ::close(accepted);
        addresses.push_back(address);
      }
    }
    return addresses;
  }

 private:
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<FullAcceptQueue>> silent_;
  std::vector<int> sockets_;
  std::vector<std::pair<std::string, int>> listeners_;
};

// Another program's socket may hold the port on one of the addresses: a few tries find a port
// free on all of them.
std::unique_ptr<Endpoints> makeEndpoints(const std::vector<Endpoint>& endpoints) {
  for (int attempt = 0;; ++attempt) {
    try {
      return std::make_unique<Endpoints>(endpoints);
    } catch (const std::runtime_error& failure) {
      if (attempt == 9) throw;
    }
  }
}

SocketAddress addressOf(const Endpoint& endpoint) {
  if (endpoint.peer == Peer::kNoSuchFamily) return {};  // family AF_UNSPEC
  return systemResolver()
      .resolve(endpoint.address, endpoint.address.find(':') != std::string::npos)
      .front();
}

// Connection attempts to `port` that wait for the peer's answer (SYN_SENT), from the system's
// table of TCP sockets.
int waitingAttemptsTo(uint16_t port) {
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && state == "02") ++count;
    }
  }
  return count;
}

std::string peerAddress(int fd) {
  SocketAddress peer;
  peer.length = sizeof(peer.storage);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length) != 0) return {};
  return peer.text();
}

struct RaceCase {
  std::string name;
  std::vector<Endpoint> endpoints;  // in the order the resolver gives them
  int timeoutMs;
  std::string connectedTo = {};  // the address of the connection kept; empty: none is made
  std::u16string failure = {};   // the message when none is made
  int atLeastMs = 0;             // the outcome comes no sooner
  int belowMs = 0;               // and sooner than this (0: the time-out bounds it alone)
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

const std::u16string kRefused = u"Socket Error # 10061\r\nConnection refused.";
const std::u16string kTimedOut = u"Socket Error # 10060\r\nConnection timed out.";
const std::u16string kNoFamily =
    u"Socket Error # 10047\r\nAddress family not supported by protocol family.";

std::vector<RaceCase> raceCases() {
  using enum Peer;
  return {
      // A time-out shorter than the attempt delay: the second attempt starts at once.
      {"FirstRefusedThenSecondAnswersAtOnce",
       {{kRefuses, "127.0.0.1"}, {kAnswers, "127.0.0.2"}},
       200,
       "127.0.0.2"},
      {"FirstSilentThenSecondAnswersAfterTheDelay",
       {{kSilent, "127.0.0.1"}, {kAnswers, "127.0.0.2"}},
       5000,
       "127.0.0.2",
       u"",
       250,
       2500},
      {"TwoSilentThenTheThirdAnswersAfterTwoDelays",
       {{kSilent, "127.0.0.1"}, {kSilent, "127.0.0.2"}, {kAnswers, "::1"}},
       5000,
       "::1",
       u"",
       500,
       2500},
      {"RefusedThenSilentThenAnswers",
       {{kRefuses, "127.0.0.1"}, {kSilent, "127.0.0.2"}, {kAnswers, "::1"}},
       5000,
       "::1",
       u"",
       250,
       2500},
      // The refusal at 250 ms starts the third attempt at once, within the 450 ms time-out.
      {"SilentThenRefusedThenAnswersAtTheRefusal",
       {{kSilent, "127.0.0.1"}, {kRefuses, "127.0.0.2"}, {kAnswers, "::1"}},
       450,
       "::1",
       u"",
       250},
      {"FirstAnswersAndTheRestAreNotTried",
       {{kAnswers, "127.0.0.1"}, {kAnswers, "127.0.0.2"}},
       5000,
       "127.0.0.1"},
      {"IPv6FirstIsKeptBeforeIPv4", {{kAnswers, "::1"}, {kAnswers, "127.0.0.1"}}, 5000, "::1"},
      {"IPv6RefusedThenIPv4", {{kRefuses, "::1"}, {kAnswers, "127.0.0.1"}}, 200, "127.0.0.1"},
      {"IPv6SilentThenIPv4AfterTheDelay",
       {{kSilent, "::1"}, {kAnswers, "127.0.0.1"}},
       5000,
       "127.0.0.1",
       u"",
       250,
       2500},
      {"IPv4RefusedThenIPv6", {{kRefuses, "127.0.0.1"}, {kAnswers, "::1"}}, 200, "::1"},
      {"AddressOfAMissingFamilyIsPassedOver",
       {{kNoSuchFamily, ""}, {kAnswers, "127.0.0.1"}},
       200,
       "127.0.0.1"},
      // A time-out shorter than the attempt delay: each attempt after a refusal starts at once.
      {"AllRefused",
       {{kRefuses, "127.0.0.1"}, {kRefuses, "127.0.0.2"}, {kRefuses, "::1"}},
       200,
       "",
       kRefused},
      {"AllFailWithTheLastFailureRefused",
       {{kNoSuchFamily, ""}, {kRefuses, "127.0.0.1"}},
       5000,
       "",
       kRefused},
      {"AllFailWithTheLastFailureNoFamily",
       {{kRefuses, "127.0.0.1"}, {kNoSuchFamily, ""}},
       5000,
       "",
       kNoFamily},
      // The attempts together take the time-out, not one time-out each.
      {"AllSilentEndAtTheTimeOut",
       {{kSilent, "127.0.0.1"}, {kSilent, "127.0.0.2"}, {kSilent, "::1"}},
       700,
       "",
       kTimedOut,
       700,
       1700},
      // A refusal of the last address ends nothing while an earlier attempt may still answer.
      {"SilentThenRefusedWaitsForTheTimeOut",
       {{kSilent, "127.0.0.1"}, {kRefuses, "127.0.0.2"}},
       700,
       "",
       kTimedOut,
       700,
       1700},
  };
}

class ConnectionRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ConnectionRaceTest, KeepsTheFirstConnectionOrFailsAsExpected) {
  const RaceCase& c = GetParam();
  const std::unique_ptr<Endpoints> endpoints = makeEndpoints(c.endpoints);
  std::vector<SocketAddress> addresses;
  for (const Endpoint& endpoint : c.endpoints) addresses.push_back(addressOf(endpoint));
  const ListResolver resolver(addresses);

  const auto started = std::chrono::steady_clock::now();
  std::string connectedTo;
  std::u16string failure;
  std::optional<TcpConnection> connection;
  try {
    connection.emplace("name.test", false, endpoints->port(), c.timeoutMs, resolver);
    connectedTo = peerAddress(connection->handle());
  } catch (const EIdSocketError& error) {
    failure = error.message();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();

  EXPECT_EQ(connectedTo, c.connectedTo);
  EXPECT_EQ(failure, c.failure);
  EXPECT_GE(elapsed, c.atLeastMs);
  if (c.belowMs != 0) {
    EXPECT_LT(elapsed, c.belowMs);
  }
  // Only the connection kept reached a listener: no later attempt started too soon.
  const std::vector<std::string> reached = endpoints->reached();
  EXPECT_EQ(reached, c.connectedTo.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.connectedTo});
  // No attempt goes on in the background once the connection is made or has failed.
  EXPECT_EQ(waitingAttemptsTo(endpoints->port()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionRaceTest, ::testing::ValuesIn(raceCases()),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vexlor
