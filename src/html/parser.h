// Parsing a whole HTML page into the compact tree, as a browser with scripting disabled does.
#pragma once

#include <string>
#include <string_view>

#include "html/tree.h"

namespace vexlor::html {

// Parses `page`. The tree's texts may point into `page`, which must outlive the tree.
Tree parseDocument(std::u16string_view page);
// Parses `page` and keeps it in the tree; the input preprocessing changes it in place, so the
// text is never copied. Here it also turns every unpaired surrogate into U+FFFD.
Tree parseDocument(std::u16string&& page);

}  // namespace vexlor::html
