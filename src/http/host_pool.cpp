#include "http/host_pool.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "http/cookies.h"

namespace vexlor {

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::time_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // A number too long to matter is as long a wait as any past the bound.
    if (value.size() > 9) return std::chrono::seconds(1000000000);
    const long long seconds = std::stoll(std::string(value));
    if (seconds == 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // An HTTP-date in any of its three forms (IMF-fixdate, the obsolete RFC 850 and asctime
  // ones); the cookie date reader takes them all.
  int64_t when = 0;
  if (!parseCookieDate(value, when) || when <= now) return std::nullopt;
  return std::chrono::seconds(when - now);
}

HostPool::Slot::Slot(Slot&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), hostPort_(std::move(other.hostPort_)) {}

HostPool::Slot& HostPool::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    hostPort_ = std::move(other.hostPort_);
  }
  return *this;
}

void HostPool::Slot::release() noexcept {
  if (pool_ == nullptr) return;
  std::exchange(pool_, nullptr)->releaseSlot(hostPort_);
}

HostPool::HostPool(HostPoolSettings settings) : settings_(settings) {
  settings_.perHost = std::max(settings_.perHost, 1);
}

HostPool::~HostPool() {
  std::list<Idle> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(idle_);
  }
}

std::shared_ptr<HostPool> createHostPool(HostPoolSettings settings) {
  return std::make_shared<HostPool>(settings);
}

std::string HostPool::hostPortOf(const std::string& host, uint16_t port) {
  return host + " " + std::to_string(port);
}

void HostPool::releaseSlot(const std::string& hostPort) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = hosts_.find(hostPort);
    if (found != hosts_.end() && found->second.open > 0) --found->second.open;
  }
  slotFreed_.notify_all();
}

std::optional<HostPool::Checkout> HostPool::checkout(const ConnectionKey& key, bool reuse,
                                                     const Deadline& deadline) {
  const std::string hostPort = hostPortOf(key.host, key.port);
  // Connections found closed or given up for a new one: closed, and their slots freed, once
  // the lock is let go (declared before it, so they go after it).
  std::list<Idle> closing;
  std::unique_lock<std::mutex> lock(mutex_);
  // In line behind the checkouts of the host that wait already: a place that comes free goes
  // to the first of them, not to whichever wakes first or asks just then. Out of the line
  // however this ends (under the lock), so that the next one may go on.
  forgetSpentHosts();
  HostState& host = hosts_[hostPort];
  const uint64_t ticket = host.nextTicket++;
  host.queue.push_back(ticket);
  struct LeaveTheLine {
    HostPool& pool;
    HostState& host;
    uint64_t ticket;
    ~LeaveTheLine() {
      host.queue.erase(std::find(host.queue.begin(), host.queue.end(), ticket));
      pool.slotFreed_.notify_all();
    }
  } leave{*this, host, ticket};
  while (true) {
    if (host.queue.front() != ticket) {
      if (!waitForSlot(lock, deadline)) return std::nullopt;
      continue;
    }
    if (reuse) {
      // The connection kept last is the likeliest to be still open.
      auto after = idle_.end();
      while (after != idle_.begin()) {
        const auto taken = std::prev(after);
        if (taken->key != key) {
          after = taken;
          continue;
        }
        // A server that closed the connection, or sent anything unasked, makes it unfit.
        if (taken->connection->waitReadable(0)) {
          closing.splice(closing.end(), idle_, taken);
          continue;
        }
        Checkout out{std::move(taken->slot), std::move(taken->connection)};
        idle_.erase(taken);
        return out;
      }
    }
    // The slots of connections just found closed come back only after the lock is let go:
    // count them free here already.
    int closingHere = 0;
    for (const Idle& entry : closing) {
      if (entry.hostPort == hostPort && entry.slot) ++closingHere;
    }
    if (host.open - closingHere < settings_.perHost) {
      ++host.open;
      return Checkout{Slot(this, hostPort), nullptr};
    }
    // The host's idle connection kept longest (of another key, or of this one when a new
    // connection is wanted) gives its place.
    const auto spare = std::find_if(idle_.begin(), idle_.end(),
                                    [&](const Idle& entry) { return entry.hostPort == hostPort; });
    if (spare != idle_.end()) {
      Checkout out{std::move(spare->slot), nullptr};
      closing.splice(closing.end(), idle_, spare);
      return out;
    }
    if (!closing.empty()) {
      // Free those slots before waiting for one.
      lock.unlock();
      closing.clear();
      lock.lock();
      continue;
    }
    if (!waitForSlot(lock, deadline)) return std::nullopt;
  }
}

void HostPool::forgetSpentHosts() {
  if (hosts_.size() < forgetAt_) return;
  const Clock::time_point now = Clock::now();
  std::erase_if(hosts_, [&](const auto& entry) {
    const HostState& state = entry.second;
    return state.open == 0 && state.queue.empty() && state.nextStart <= now &&
           state.heldUntil <= now;
  });
  forgetAt_ = std::max<size_t>(64, 2 * hosts_.size());
}

bool HostPool::waitForSlot(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
  if (!deadline) {
    slotFreed_.wait(lock);
    return true;
  }
  return slotFreed_.wait_until(lock, *deadline) == std::cv_status::no_timeout ||
         Clock::now() < *deadline;
}

void HostPool::keep(const ConnectionKey& key, Slot slot, std::unique_ptr<ByteStream> connection) {
  std::list<Idle> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(
        Idle{key, hostPortOf(key.host, key.port), std::move(slot), std::move(connection)});
    while (idle_.size() > settings_.maxIdle) closing.splice(closing.end(), idle_, idle_.begin());
  }
  // A client waiting for the host may take it.
  slotFreed_.notify_all();
}

bool HostPool::awaitTurn(const std::string& host, uint16_t port, const Deadline& deadline) {
  const std::string hostPort = hostPortOf(host, port);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    HostState& state = hosts_[hostPort];
    const Clock::time_point now = Clock::now();
    const Clock::time_point turn = std::max({now, state.nextStart, state.heldUntil});
    if (deadline && turn > *deadline) return false;
    if (turn <= now) {
      state.nextStart = now + settings_.delay;
      return true;
    }
    // Woken at the turn, the wait is checked again: another request may have taken the turn,
    // or a hold may have come meanwhile.
    turnCheck_.wait_until(lock, turn);
  }
}

void HostPool::noteRetryAfter(const std::string& host, uint16_t port, std::string_view value) {
  const std::optional<std::chrono::seconds> wait = retryAfterDelay(value, std::time(nullptr));
  if (!wait || *wait > kMaxRetryAfter) return;
  std::lock_guard<std::mutex> lock(mutex_);
  HostState& state = hosts_[hostPortOf(host, port)];
  state.heldUntil = std::max(state.heldUntil, Clock::now() + *wait);
}

int HostPool::openConnections(const std::string& host, uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = hosts_.find(hostPortOf(host, port));
  return found == hosts_.end() ? 0 : found->second.open;
}

size_t HostPool::waitingFor(const std::string& host, uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = hosts_.find(hostPortOf(host, port));
  return found == hosts_.end() ? 0 : found->second.queue.size();
}

size_t HostPool::hostsKept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hosts_.size();
}

size_t HostPool::idleConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

}  // namespace vexlor
