// The console's own failure messages: a read or write of the terminal or a pipe that failed.
#pragma once

#include "base/failures.h"

namespace vexlor {

// Raises EInOutError "I/O error N" for the errno value `error`.
[[noreturn]] void raiseInOutError(int error);
// Whether the failure is a write to a pipe that no one reads any more (I/O error 32): the
// reader has gone, so there is no one left to tell.
bool isClosedPipe(const Exception& failure);

}  // namespace vexlor
