/*
 * Raises errno values as exceptions whose message carries the number, and recognises a closed pipe
 * by rebuilding that same message.
 */
#include "term/term_failures.h"

#include <cerrno>
#include <string>

#include "base/text.h"

namespace vexlor {
namespace {

std::u16string inOutErrorMessage(int error) {
  return asciiText("I/O error " + std::to_string(error));
}

}  // namespace

void raiseInOutError(int error) { throw EInOutError(inOutErrorMessage(error)); }

bool isClosedPipe(const Exception& failure) {
  // Both must hold: another exception type with the same text does not count.
  return dynamic_cast<const EInOutError*>(&failure) != nullptr &&
         failure.message() == inOutErrorMessage(EPIPE);
}

}  // namespace vexlor
