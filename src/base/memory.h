// Hints to the kernel about the arrays that grow with a page: the tree's nodes, attributes and
// text pieces, the parser's bookkeeping arrays, the bytes of a body and the text the decoder
// makes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace vexlor {

// Asks for 2 MB pages in [data, data + bytes) before it is first written: a 50 MB page then
// costs a few dozen page faults instead of thousands. Only a hint; buffers under 4 MB and
// systems without transparent huge pages are left as they are. A range that does not start
// on a page boundary is narrowed to its 2 MB-aligned part, which splits the mapping: use it
// there only on memory that is never remapped.
void preferLargePages(void* data, size_t bytes);
// Faults in [data, data + bytes) (whole 4 KB pages of a private mapping) for writing in one
// call, before it is first written. Only a hint, as above.
void prefault(void* data, size_t bytes);

}  // namespace vexlor
