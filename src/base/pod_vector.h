// A growable array of trivially copyable values: the parser's bookkeeping arrays, which reach
// millions of entries on large pages, and the bytes of a body. Once large, the array lives in
// pages of its own that grow by remapping, so growing neither copies the data nor touches fresh
// memory for the old part, and nothing is cleared before it is written.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/memory.h"

namespace vexlor {

template <typename T>
class PodVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodVector() = default;
  PodVector(const PodVector&) = delete;
  PodVector& operator=(const PodVector&) = delete;
  PodVector(PodVector&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mappedBytes_(other.mappedBytes_),
        prefault_(other.prefault_) {
    other.mappedBytes_ = 0;
    other.prefault_ = false;
  }
  PodVector& operator=(PodVector&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    const size_t mappedBytes = mappedBytes_;
    const bool prefault = prefault_;
    mappedBytes_ = other.mappedBytes_;
    prefault_ = other.prefault_;
    other.mappedBytes_ = mappedBytes;
    other.prefault_ = prefault;
    return *this;
  }
  ~PodVector() {
    if (mappedBytes_ != 0) {
      munmap(static_cast<void*>(data_), mappedBytes_);
    } else {
      ::operator delete(static_cast<void*>(data_));
    }
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == capacity_) {
      const T copy = value;  // `value` may live in this array
      grow(size_ + 1);
      data_[size_++] = copy;
      return;
    }
    data_[size_++] = value;
  }
  void pop_back() { --size_; }
  // Room for at least `count` more values after the end, to be filled in place and then
  // committed. It grows by doubling, but not past `capacityLimit` values when that still leaves
  // the room asked for.
  T* reserveTail(size_t count, size_t capacityLimit = SIZE_MAX) {
    if (capacity_ - size_ < count) {
      if (count > SIZE_MAX / sizeof(T) / 2 - size_) throw std::bad_alloc();
      reallocate(std::max(size_ + count, std::min(2 * capacity_, capacityLimit)));
    }
    return data_ + size_;
  }
  // Takes the first `count` values of the room reserveTail gave as part of the array.
  void commit(size_t count) { size_ += count; }
  size_t tailRoom() const { return capacity_ - size_; }
  void append(const T* values, size_t count) {
    if (count == 0) return;
    std::memcpy(static_cast<void*>(reserveTail(count)), values, count * sizeof(T));
    size_ += count;
  }
  std::string_view view() const requires std::same_as<T, char> { return {data_, size_}; }
  void clear() { size_ = 0; }
  // Drops the first `count` values; the rest moves to the front.
  void eraseFront(size_t count) {
    if (count == 0) return;
    std::memmove(static_cast<void*>(data_), data_ + count, (size_ - count) * sizeof(T));
    size_ -= count;
  }
  // Keeps the first `n` values (n at most the size).
  void truncate(size_t n) { size_ = n; }
  void reserve(size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // From now on, each time the array grows into pages of its own (from 256 KB) while still under
  // the size where it asks for 2 MB pages (4 MB), its new room is faulted in at once, one call
  // to the kernel instead of a fault for every 4 KB the array later fills. For the arrays of a
  // parse found to grow without bound (a page that keeps thousands of elements open), whose
  // room gets filled anyway; it costs the memory of the room not yet filled.
  void prefaultOnGrowth() { prefault_ = true; }
  // New entries are copies of `value`.
  void resize(size_t n, const T& value = T()) {
    if (n > capacity_) grow(n);
    for (size_t i = size_; i < n; ++i) data_[i] = value;
    size_ = n;
  }

 private:
  void grow(size_t need) { reallocate(std::max<size_t>({need, 2 * capacity_, 16})); }
  static constexpr size_t kPage = 4096;
  static constexpr size_t kMapFrom = 256 * 1024;  // bytes
  // Mappings from this size start and end on a 2 MB boundary, so that the kernel can back them
  // with 2 MB pages throughout, also as they grow or move.
  static constexpr size_t kLargePage = 2 * 1024 * 1024;
  static constexpr size_t kAlignFrom = 2 * kLargePage;

  static void* mapFresh(size_t bytes) {
    constexpr int kProtection = PROT_READ | PROT_WRITE;
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (bytes < kAlignFrom) return mmap(nullptr, bytes, kProtection, kFlags, -1, 0);
    void* const p = mmap(nullptr, bytes + kLargePage, kProtection, kFlags, -1, 0);
    if (p == MAP_FAILED) return p;
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
    if (aligned != start) munmap(p, aligned - start);
    if (const size_t after = start + kLargePage - aligned; after != 0) {
      munmap(reinterpret_cast<void*>(aligned + bytes), after);
    }
    return reinterpret_cast<void*>(aligned);
  }

  // A mapped array grows in place when the addresses after it are free; else it moves, its
  // pages taken along without copying, to a fresh range that starts on a 2 MB boundary.
  void* remapLarger(size_t bytes) {
    void* p = mremap(static_cast<void*>(data_), mappedBytes_, bytes, 0);
    if (p != MAP_FAILED) return p;
    void* const to = mapFresh(bytes);
    if (to == MAP_FAILED) return to;
    p = mremap(static_cast<void*>(data_), mappedBytes_, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to);
    if (p == MAP_FAILED) munmap(to, bytes);
    return p;
  }

  void reallocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom && mappedBytes_ == 0) {
      // Small arrays come from operator new; copying them as they grow costs little.
      T* const p = static_cast<T*>(::operator new(bytes));
      if (size_ != 0) {
        std::memcpy(static_cast<void*>(p), static_cast<void*>(data_), size_ * sizeof(T));
      }
      ::operator delete(static_cast<void*>(data_));
      data_ = p;
      capacity_ = n;
      return;
    }
    const size_t unit = bytes >= kAlignFrom ? kLargePage : kPage;
    bytes = (bytes + unit - 1) / unit * unit;
    void* p;
    if (mappedBytes_ != 0) {
      p = remapLarger(bytes);
    } else {
      p = mapFresh(bytes);
      if (p != MAP_FAILED && size_ != 0)
        std::memcpy(p, static_cast<void*>(data_), size_ * sizeof(T));
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Large arrays ask for 2 MB pages (the mapping keeps the request as it grows).
    preferLargePages(p, bytes);
    if (prefault_ && bytes < kAlignFrom) {
      const size_t filled = mappedBytes_ != 0 ? mappedBytes_ : size_ * sizeof(T) / kPage * kPage;
      prefault(static_cast<char*>(p) + filled, bytes - filled);
    }
    if (mappedBytes_ == 0) ::operator delete(static_cast<void*>(data_));
    data_ = static_cast<T*>(p);
    capacity_ = bytes / sizeof(T);
    mappedBytes_ = bytes;
  }

  T* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  // The two share a word: the array stays four words, however many of them an object holds.
  size_t mappedBytes_ : 63 = 0;  // 0: the array is the allocator's
  size_t prefault_ : 1 = false;  // prefaultOnGrowth() was called
};

static_assert(sizeof(PodVector<char>) == 4 * sizeof(size_t));

// Bytes: a page's body and its text. Moving the buffer keeps its bytes where they are, so views
// into them stay valid.
using ByteBuffer = PodVector<char>;

inline ByteBuffer bytesOf(std::string_view bytes) {
  ByteBuffer buffer;
  buffer.append(bytes.data(), bytes.size());
  return buffer;
}

}  // namespace vexlor
