// Parsing a whole HTML page into the compact tree, as a browser with scripting disabled does.
#pragma once

#include <string>
#include <string_view>

#include "html/tree.h"

namespace vexlor::html {

// Parses `page`. The tree's texts may point into `page`, which must outlive the tree.
Tree parseDocument(std::u16string_view page);

}  // namespace vexlor::html
