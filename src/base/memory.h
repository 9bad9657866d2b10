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

// An allocator for the arrays that grow with the page (the tree's nodes and attributes): a
// block of 4 MB or more asks for large pages before the container first writes to it.
template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* block = ::operator new(count * sizeof(T));
    preferLargePages(block, count * sizeof(T));
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t /*count*/) noexcept { ::operator delete(block); }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vexlor
