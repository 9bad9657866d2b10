// Parsing a whole HTML page into the compact tree, as a browser with scripting disabled does.
#pragma once

#include <string>
#include <string_view>

#include "html/tree.h"

namespace vexlor::html {

// Parses `page`, valid UTF-8 (see base/utf8_validation.h for making it so); the tree's texts
// are UTF-8 too. The tree's texts may point into `page`, which must outlive the tree.
Tree parseDocument(std::string_view page);
// Parses `page` (valid UTF-8) and keeps it in the tree; the input preprocessing changes it in
// place, so the text is never copied.
Tree parseDocument(std::string&& page);

}  // namespace vexlor::html
