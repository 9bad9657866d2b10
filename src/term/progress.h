// Signs of life during long work: the bytes a fetch has received, how far a listing has come,
// and a status line on a terminal that shows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vexlor {

// Progress of the program's long pieces of work: a fetch, the walk over one collection.
class Progress {
 public:
  virtual ~Progress() = default;
  // The bytes of the fetch so far, as the HTTP client tells them to its transfer observer:
  // `received` in all, `expected` once the body's length is known (0 while it is not). Called
  // after every read, so it costs next to nothing when there is nothing to show.
  virtual void transferred(uint64_t received, uint64_t expected) = 0;
  // A piece of work begins: its clock starts. Nothing is shown during its first second.
  virtual void begin() = 0;
  // How far the listing of `collection` has come: `done` of `total` elements.
  virtual void listed(std::u16string_view collection, int64_t done, int64_t total) = 0;
  // The piece of work is over: whatever is shown of it is erased at once, so that the next
  // output starts on a clean line.
  virtual void end() = 0;
  // How far a run of many targets at once has come: `done` targets whose lines are written
  // (`failed` of them with an error) and `inFlight` being fetched. The run's clock starts at
  // the first call; nothing is shown in its first second, then at most ten times a second,
  // the pages per second with the counts. `end` erases it; the next call draws it again.
  virtual void counted(int64_t done, int64_t failed, int64_t inFlight) {
    static_cast<void>(done);
    static_cast<void>(failed);
    static_cast<void>(inFlight);
  }
  // The same for a run that checks what its pages load (--check): `checked` addresses
  // requested so far, `broken` of them failed.
  virtual void countedWithChecks(int64_t done, int64_t failed, int64_t inFlight, int64_t checked,
                                 int64_t broken) {
    static_cast<void>(checked);
    static_cast<void>(broken);
    counted(done, failed, inFlight);
  }
};

// The checks of a run: the addresses requested, and those that failed.
struct CheckCounts {
  int64_t checked = 0;
  int64_t broken = 0;
};

// The line that ends a run of many targets: "12,345 pages done (3 failed) in 61.2 s"; with
// `checks`, "12,345 pages done (3 failed), 40,000 resources checked (7 broken) in 61.2 s".
std::string runSummary(int64_t done, int64_t failed, std::chrono::nanoseconds taken,
                       const CheckCounts* checks = nullptr);

// A status line on `fd`, drawn at most about ten times a second, only with text and blanks (no
// escape sequences) and never wider than the terminal. While it is shown, an interrupt (Ctrl-C)
// erases it before the program ends as it would without it. `now` tells the time (a test may
// give its own clock).
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;
std::unique_ptr<Progress> createStatusLine(int fd, ProgressClock now = nullptr);

// The status line on `fd` when `fd` is a terminal; none otherwise, so that nothing of it ever
// reaches a file or a pipe.
std::unique_ptr<Progress> createStatusLineIfTerminal(int fd);

}  // namespace vexlor
