// What the clients of one run that fetch many pages at once share, to be polite to each server
// and to pay a connection's set-up once for many pages: connections kept alive between fetches,
// a cap on the connections open to one host and port, a pause between the starts of two
// requests to it, a hold on its requests that a 429 or 503 answer asks for, and the TLS
// sessions to resume. Each client of the run is given the same pool (createIdHttp); the pool
// must outlive them all. Safe to use from many threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/byte_stream.h"
#include "net/tls.h"

namespace vexlor {

struct HostPoolSettings {
  // Connections open to one host and port at a time, the idle ones kept alive among them.
  int perHost = 6;
  // The least time between the starts of two requests to one host and port.
  std::chrono::nanoseconds delay{0};
  // Idle connections kept over all hosts; past it the one idle longest is closed.
  size_t maxIdle = 64;
};

// The longest hold of a Retry-After that is obeyed; a longer one is ignored.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// How long a Retry-After value (RFC 9110 section 10.2.3: delta-seconds, or an HTTP-date taken
// against `now`, seconds since 1970) asks to wait; none when it is neither, or asks for no
// wait at all. The caller applies kMaxRetryAfter.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::time_t now);

// What a kept-alive connection may be reused for: the same protocol, host (in lower case),
// port and proxy (its shown name; empty without one).
struct ConnectionKey {
  std::string protocol;
  std::string host;
  uint16_t port = 0;
  std::u16string proxy;
  bool operator==(const ConnectionKey&) const = default;
};

class HostPool {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  // One of the places of a host and port: held while a connection to it is open, whether in
  // use or kept idle. Giving it up (or its end) lets a client that waits for the host go on.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { release(); }
    explicit operator bool() const { return pool_ != nullptr; }
    void release() noexcept;

   private:
    friend class HostPool;
    Slot(HostPool* pool, std::string hostPort) : pool_(pool), hostPort_(std::move(hostPort)) {}
    HostPool* pool_ = nullptr;
    std::string hostPort_;
  };

  struct Checkout {
    Slot slot;
    // A kept-alive connection of the key, open and with nothing unread when it was checked;
    // null when a new connection is to be made in the slot.
    std::unique_ptr<ByteStream> idle;
  };

  explicit HostPool(HostPoolSettings settings = {});
  ~HostPool();
  HostPool(const HostPool&) = delete;
  HostPool& operator=(const HostPool&) = delete;

  // A place for a connection of `key`: with `reuse`, an idle connection of the key when there
  // is one; else a new slot while the host and port has fewer than `perHost` connections, or
  // the slot of one of its idle connections (closed for it). Waits for one until `deadline`
  // (without one, as long as it takes); none when the deadline came first. The fetches that
  // wait for a host are served in the order they asked, so that none waits past its turn.
  std::optional<Checkout> checkout(const ConnectionKey& key, bool reuse, const Deadline& deadline);
  // Keeps `connection` (open, all of its last response read) idle for a later checkout of `key`.
  void keep(const ConnectionKey& key, Slot slot, std::unique_ptr<ByteStream> connection);
  // Waits for the turn of a request to the host and port: `delay` after the start of the one
  // before and after any hold, then counts the request as started. False, at once, when the
  // turn would come after `deadline`.
  bool awaitTurn(const std::string& host, uint16_t port, const Deadline& deadline);
  // A 429 or 503 answer's Retry-After: the host's later requests wait for it, when it is at
  // most kMaxRetryAfter.
  void noteRetryAfter(const std::string& host, uint16_t port, std::string_view value);
  TlsSessionCache& tlsSessions() { return tlsSessions_; }

  // Connections open to the host and port (in use or idle), and idle ones over all hosts.
  int openConnections(const std::string& host, uint16_t port) const;
  size_t idleConnections() const;
  // Checkouts of the host and port that wait for a place.
  size_t waitingFor(const std::string& host, uint16_t port) const;
  // The hosts and ports the pool keeps a state for: those with a connection open, a checkout
  // in line, or a delay or hold not yet over, and at most as many others again.
  size_t hostsKept() const;

 private:
  struct Idle {
    ConnectionKey key;
    std::string hostPort;
    Slot slot;
    std::unique_ptr<ByteStream> connection;  // after the slot, so it is closed first
  };
  struct HostState {
    int open = 0;
    Clock::time_point nextStart{};  // the earliest start of its next request
    Clock::time_point heldUntil{};  // a Retry-After's end
    std::deque<uint64_t> queue;     // the checkouts that wait, the first to ask first
    uint64_t nextTicket = 0;
  };

  static std::string hostPortOf(const std::string& host, uint16_t port);
  // Forgets, under the lock, the hosts whose state holds nothing any more, once their number
  // has doubled since the last time, so that a list of a million hosts costs no more memory
  // than a list of a few.
  void forgetSpentHosts();
  void releaseSlot(const std::string& hostPort) noexcept;
  // Waits under `lock` for a slot to come free, or anything else to change; false once the
  // deadline has come.
  bool waitForSlot(std::unique_lock<std::mutex>& lock, const Deadline& deadline);

  HostPoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable slotFreed_;
  std::condition_variable turnCheck_;
  std::map<std::string, HostState> hosts_;
  size_t forgetAt_ = 64;  // the number of hosts at which spent ones are forgotten
  std::list<Idle> idle_;  // the one kept longest first
  TlsSessionCache tlsSessions_;
};

std::shared_ptr<HostPool> createHostPool(HostPoolSettings settings = {});

}  // namespace vexlor
