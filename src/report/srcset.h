// The image candidates of a srcset attribute, split as the HTML standard's srcset parser splits
// them: the value is cut at ASCII whitespace first (so a URL may hold commas, as a data: URL
// does), commas between candidates are passed over, a URL that ends in commas loses them, and
// a candidate whose descriptors are not valid (`2q`, `0w`, `1w 2x`, `-1x`, an `h` without a `w`)
// is dropped, as a browser drops it.
#pragma once

#include <string_view>
#include <vector>

namespace vexlor {

// Appends the URL of every valid candidate of `value` to `urls`, in order, as views into
// `value` (descriptors dropped). Linear in the value.
void appendSrcsetUrls(std::string_view value, std::vector<std::string_view>& urls);

}  // namespace vexlor
