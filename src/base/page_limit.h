// The bound on a page that the client fetches and the document holds.
#pragma once

#include <cstddef>

namespace vexlor {

// The longest page body, and the longest page text in UTF-8 bytes (so also in UTF-16 units),
// that a document holds. Its tree keeps offsets into the page and into its own buffer of
// changed texts in 31 bits (the top bit tells the two apart): the page stays below 2^30
// bytes, and the buffer (the texts parsing changed, whose U+FFFD for a NUL takes three bytes,
// and the copies selected options make) below 2^31, or the tree fails as out of memory.
inline constexpr size_t kMaxPageLength = (size_t{1} << 30) - 1;

}  // namespace vexlor
