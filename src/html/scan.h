// Block-at-a-time searches over UTF-16 text for the tokenizer's hot loops.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexlor::html {

// The first position in [p, end) holding a, b or c; end when none does.
inline const char16_t* findAnyOf3(const char16_t* p, const char16_t* end, char16_t a,
                                  char16_t b, char16_t c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
  while (end - p >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                                     _mm_cmpeq_epi16(v, vc));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    p += 8;
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

}  // namespace vexlor::html
