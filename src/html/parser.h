// Parsing a whole HTML page into the compact tree, as a browser with scripting disabled does.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/pod_vector.h"
#include "html/tree.h"

namespace vexlor::html {

// Parses `page` (valid UTF-8; see base/utf8_validation.h for making it so) and keeps it in the
// tree, whose texts are UTF-8 too; the input preprocessing changes it in place (CR LF and a
// lone CR become LF), so the text is never copied. With `mayHoldCr` false (the page is known
// to hold no CR) the preprocessing has nothing to do and does not look.
Tree parseDocument(ByteBuffer&& page, bool mayHoldCr = true);
// The same for a copy of `page`.
Tree parseDocument(std::string_view page);
// The same, the open elements' positions moving from their map to an array over every node
// once `openArrayFrom` elements are open at once instead of OpenElements::kArrayFrom: the
// tests and the fuzz target parse both ways and compare the trees.
Tree parseDocument(std::string_view page, size_t openArrayFrom);
// The same, an element's attribute count and a text's length moving out of the node from the
// given count and length on (Tree::lowerInlineLimits): the tests and the fuzz target compare
// the trees with those of the usual limits.
Tree parseDocumentWithInlineLimits(std::string_view page, uint32_t attributeCount,
                                   uint32_t textLength);

// The input preprocessing of a page the parser takes over: CR LF and a lone CR become LF, the
// rest of the text moving forward in place. Gives the text's new length.
size_t preprocessInPlace(char* text, size_t length);

}  // namespace vexlor::html
