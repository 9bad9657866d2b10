// The bound on a page that the client fetches and the document holds.
#pragma once

#include <cstddef>

namespace vexlor {

// The longest page text, in UTF-16 units, that a document holds. Its tree keeps offsets into
// the page and into its own buffer of changed texts in 31 bits (the top bit tells the two
// apart), and that buffer can grow to about twice the page: the texts that parsing changed
// (never longer than what they replace) plus the copies that selected options make (at most
// the page's length). So the page stays below 2^30 units, and every offset below 2^31.
inline constexpr size_t kMaxPageLength = (size_t{1} << 30) - 1;

}  // namespace vexlor
