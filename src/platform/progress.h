// Signs of life during long work: the HTTP client reports the bytes it receives, the routines
// report how far a listing has come, and a status line on a terminal shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vexlor {

// What the HTTP client tells while a fetch runs. It is called after every read from the
// connection, so an implementation must cost next to nothing when it has nothing to show.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // `received`: all bytes received in this fetch so far (heads and bodies of every response).
  // `expected`: what `received` will be once the body now being read is complete; 0 while that
  // is unknown (no Content-Length, chunked, or still reading a head).
  virtual void transferred(uint64_t received, uint64_t expected) = 0;
};

// Progress of the program's long pieces of work: a fetch, the walk over one collection.
class Progress : public TransferObserver {
 public:
  // A piece of work begins: its clock starts. Nothing is shown during its first second.
  virtual void begin() = 0;
  // How far the listing of `collection` has come: `done` of `total` elements.
  virtual void listed(std::u16string_view collection, int64_t done, int64_t total) = 0;
  // The piece of work is over: whatever is shown of it is erased at once, so that the next
  // output starts on a clean line.
  virtual void end() = 0;
};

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
