// A byte source that hands out canned bytes in pieces cut at pseudo-random points, then
// reports the close, so a reader is tested against every way a stream can be split.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "http/http_reader.h"

namespace vexlor::testing {

class CannedSource : public ByteSource {
 public:
  // `seed` 0 hands out everything at once; 1 one byte per read; others random pieces.
  CannedSource(std::string bytes, unsigned seed)
      : bytes_(std::move(bytes)), seed_(seed), random_(seed) {}

  size_t read(char* buffer, size_t capacity) override {
    ++reads_;
    size_t piece = bytes_.size() - position_;
    if (seed_ == 1) {
      piece = std::min<size_t>(piece, 1);
    } else if (seed_ > 1 && piece > 0) {
      piece = std::uniform_int_distribution<size_t>(1, std::min<size_t>(piece, 64))(random_);
    }
    piece = std::min(piece, capacity);
    std::memcpy(buffer, bytes_.data() + position_, piece);
    position_ += piece;
    return piece;
  }
  bool waitReadable(int) override { return true; }
  size_t consumed() const { return position_; }
  size_t reads() const { return reads_; }

 private:
  std::string bytes_;
  unsigned seed_;
  std::mt19937 random_;
  size_t position_ = 0;
  size_t reads_ = 0;
};

}  // namespace vexlor::testing
