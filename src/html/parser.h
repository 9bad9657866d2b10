// Parsing a whole HTML page into the compact tree, as a browser with scripting disabled does.
#pragma once

#include <string>

#include "html/tree.h"

namespace vexlor::html {

// Parses `page` (valid UTF-8; see base/utf8_validation.h for making it so) and keeps it in the
// tree, whose texts are UTF-8 too; the input preprocessing changes it in place (CR LF and a
// lone CR become LF), so the text is never copied.
Tree parseDocument(std::string&& page);

// The input preprocessing of a page the parser takes over, in one pass: CR LF and a lone CR
// become LF (the rest of the text moves forward in place). Gives the number of "<", which
// bounds the nodes the page can make but for a few.
size_t preprocessInPlace(std::string& text);

}  // namespace vexlor::html
