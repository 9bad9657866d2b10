// A page's text as the client hands it on: valid UTF-8, the form the parser reads.
#pragma once

#include <cstddef>
#include <string>

namespace vexlor {

struct PageText {
  std::string text;        // valid UTF-8
  size_t utf16Length = 0;  // the text's length in UTF-16 units
};

}  // namespace vexlor
