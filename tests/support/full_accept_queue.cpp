/*
 * Keeps a listener and one connection to it open together until destruction, with no accept in
 * between.
 */
#include "support/full_accept_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback_socket.h"

namespace vexlor::testing {

FullAcceptQueue::FullAcceptQueue(const std::string& address, uint16_t port) {
  listener_ = bindLoopbackSocket(address, port);
  if (listener_ < 0 || ::listen(listener_, 0) != 0) {
    // The destructor does not run when the constructor throws, so an open socket is closed by
    // hand.
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("no listener on " + address + " port " + std::to_string(port));
  }
  // With port 0 the number is known only after binding, and the filler needs it.
  port_ = boundPort(listener_);
  // A backlog of 0 queues one connection.
  filler_ = connectLoopbackSocket(address, port_);
  if (filler_ < 0) {
    ::close(listener_);
    throw std::runtime_error("the accept queue on " + address + " could not be filled");
  }
}

FullAcceptQueue::~FullAcceptQueue() {
  ::close(filler_);
  ::close(listener_);
}

}  // namespace vexlor::testing
