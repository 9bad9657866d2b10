// Parsing a whole HTML page into the compact tree, as a browser with scripting disabled does.
#pragma once

#include <string>

#include "html/tree.h"

namespace vexlor::html {

// Parses `page` and keeps it in the tree; the input preprocessing changes it in place (CR LF
// and a lone CR become LF, an unpaired surrogate becomes U+FFFD), so the text is never copied.
Tree parseDocument(std::u16string&& page);

}  // namespace vexlor::html
