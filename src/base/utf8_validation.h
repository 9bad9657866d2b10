// UTF-8 text taken as it is wherever it is valid: one pass that checks the bytes, counts the
// text's UTF-16 length, and repairs invalid sequences only when there are any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/pod_vector.h"

namespace vexlor {

// Whether the eight bytes at `p` are all ASCII.
inline bool asciiWord(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

struct Utf8Check {
  // The text's length in UTF-16 units once repaired: a 4-byte sequence counts 2, any other
  // sequence or U+FFFD 1.
  size_t utf16Length = 0;
  bool valid = true;
};

// Checks `bytes` as UTF-8. Runs of ASCII are taken eight bytes at a time.
Utf8Check checkUtf8(std::string_view bytes);
// The same, and sets `sawCr` when one of the bytes is a CR (leaves it as it is otherwise),
// in the same pass.
Utf8Check checkUtf8(std::string_view bytes, bool& sawCr);

// `bytes` with each maximal invalid subpart (the longest prefix of a valid sequence, or else a
// single byte) replaced by U+FFFD, as the WHATWG UTF-8 decoder replaces it; none when `bytes`
// is valid, so a valid page is never copied.
std::optional<std::string> repairUtf8(std::string_view bytes);
// The same for bytes that `checkUtf8` has found invalid, without checking them again.
ByteBuffer repairInvalidUtf8(std::string_view bytes);

// Repairs `bytes` in place when it is invalid (see repairUtf8) and gives its UTF-16 length.
size_t makeValidUtf8(std::string& bytes);

// Appends the UTF-8 form of the code point `c` (below 0x110000, not a surrogate).
void appendUtf8(std::string& out, char32_t c);

}  // namespace vexlor
