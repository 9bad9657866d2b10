// What the HTTP client tells, while a fetch runs, to whoever shows its progress.
#pragma once

#include <cstdint>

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

}  // namespace vexlor
