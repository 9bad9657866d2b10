// A page's text as the client hands it on: valid UTF-8, the form the parser reads.
#pragma once

#include <cstddef>

#include "base/pod_vector.h"

namespace vexlor {

struct PageText {
  ByteBuffer text;         // valid UTF-8; a valid UTF-8 body is this buffer itself
  size_t utf16Length = 0;  // the text's length in UTF-16 units
  bool mayHoldCr = true;   // false only when the text is known to hold no CR
};

}  // namespace vexlor
