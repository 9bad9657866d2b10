#include "base/utf8_validation.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace vexlor {
namespace {

// The length of the valid sequence at bytes[i] (1 to 4), or 0 when the maximal invalid
// subpart there is `bad` bytes long. The ranges of the second byte exclude overlongs,
// surrogates and code points above U+10FFFF, as the WHATWG decoder's bounds do.
[[gnu::always_inline]] inline size_t sequenceAt(const unsigned char* bytes, size_t n, size_t i,
                                                size_t& bad) {
  const unsigned char b0 = bytes[i];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= n || bytes[j] < lo || bytes[j] > hi) {
      bad = j - i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// checkUtf8; with `kCr`, `sawCr` is set when a byte is a CR, found in the same blocks.
template <bool kCr>
Utf8Check checkUtf8With(std::string_view text, bool& sawCr) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  Utf8Check check;
  size_t units = 0;
  size_t i = 0;
  // The sequence that begins with the byte above 0x7F at `i`.
  const auto sequence = [&] {
    size_t bad = 0;
    const size_t length = sequenceAt(bytes, n, i, bad);
    if (length == 0) {
      check.valid = false;
      i += bad;
      ++units;
    } else {
      i += length;
      units += length == 4 ? 2 : 1;
    }
  };
#if defined(__SSE2__)
  // Blocks of 32 ASCII bytes cost a few vector instructions; in a block with a byte above
  // 0x7F, the ASCII before it is passed over at once. Every byte below 0x80 passed over is in
  // a block loaded here (a sequence's bytes are all above 0x7F), so the CR search sees it.
  [[maybe_unused]] const __m128i cr = _mm_set1_epi8('\r');
  [[maybe_unused]] __m128i crs = _mm_setzero_si128();
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if constexpr (kCr) crs = _mm_or_si128(crs, _mm_cmpeq_epi8(v, cr));
    if (n - i >= 32) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(v, w)) == 0) {
        if constexpr (kCr) crs = _mm_or_si128(crs, _mm_cmpeq_epi8(w, cr));
        i += 32;
        units += 32;
        continue;
      }
    }
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask == 0) {
      i += 16;
      units += 16;
      continue;
    }
    const size_t ascii = static_cast<size_t>(__builtin_ctz(mask));
    i += ascii;
    units += ascii;
    sequence();
  }
  if constexpr (kCr) {
    if (_mm_movemask_epi8(crs) != 0) sawCr = true;
  }
#endif
  while (i < n) {
    if (i + 8 <= n && asciiWord(bytes + i)) {
      if (kCr && std::memchr(bytes + i, '\r', 8) != nullptr) sawCr = true;
      i += 8;
      units += 8;
      continue;
    }
    if (bytes[i] < 0x80) {
      if (kCr && bytes[i] == '\r') sawCr = true;
      ++i;
      ++units;
      continue;
    }
    sequence();
  }
  check.utf16Length = units;
  return check;
}

}  // namespace

Utf8Check checkUtf8(std::string_view text) {
  bool unused = false;
  return checkUtf8With<false>(text, unused);
}

Utf8Check checkUtf8(std::string_view text, bool& sawCr) { return checkUtf8With<true>(text, sawCr); }

std::optional<std::string> repairUtf8(std::string_view text) {
  if (checkUtf8(text).valid) return std::nullopt;
  return std::string(repairInvalidUtf8(text).view());
}

ByteBuffer repairInvalidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  ByteBuffer out;
  out.reserve(n + n / 8 + 16);
  size_t i = 0;
  size_t copied = 0;  // text[copied, i) is valid and not yet appended
  while (i < n) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t length = sequenceAt(bytes, n, i, bad);
    if (length != 0) {
      i += length;
      continue;
    }
    out.append(text.data() + copied, i - copied);
    out.append("\xEF\xBF\xBD", 3);
    i += bad;
    copied = i;
  }
  out.append(text.data() + copied, n - copied);
  return out;
}

size_t makeValidUtf8(std::string& bytes) {
  const Utf8Check check = checkUtf8(bytes);
  if (!check.valid) bytes.assign(repairInvalidUtf8(bytes).view());
  return check.utf16Length;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace vexlor
