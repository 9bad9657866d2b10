// The named character references of HTML ("&amp;", "&notin;", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexlor::html {

struct NamedReferenceMatch {
  size_t length = 0;  // characters of the name matched (after "&"); 0 when none matched
  char32_t first = 0, second = 0;  // the code points it stands for; second is 0 for one
};

// The longest reference name that `text` (the characters after "&") starts with.
NamedReferenceMatch matchNamedReference(std::string_view text);

}  // namespace vexlor::html
