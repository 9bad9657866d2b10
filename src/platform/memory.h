// Hints to the kernel about the few very large buffers of a fetch (the body and its text).
#pragma once

#include <cstddef>

namespace vexlor {

// Asks for 2 MB pages in [data, data + bytes) before it is first written: a 50 MB page then
// costs a few dozen page faults instead of thousands. Only a hint; buffers under 4 MB and
// systems without transparent huge pages are left as they are. A range that does not start
// on a page boundary is narrowed to its 2 MB-aligned part, which splits the mapping: use it
// there only on memory that is never remapped.
void preferLargePages(void* data, size_t bytes);

}  // namespace vexlor
