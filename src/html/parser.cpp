#include "html/parser.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/tokenizer.h"
#include "html/tree_builder.h"

namespace vexlor::html {
namespace {

// The input preprocessing of a page the parser may change, in one pass: CR LF and a lone CR
// become LF (the rest of the text moves forward in place), and an unpaired surrogate, which
// no decoder produces, becomes U+FFFD. Gives the number of "<", which bounds the nodes the
// page can make but for a few. Blocks of eight characters without CR or surrogate cost a few
// vector instructions.
size_t preprocessInPlace(std::u16string& text) {
  char16_t* const p = text.data();
  const size_t n = text.size();
  size_t in = 0;
  size_t out = 0;
  size_t tags = 0;
  const auto isSurrogate = [](char16_t c) { return (c & 0xF800) == 0xD800; };
  // One character at `in` that is a CR or a surrogate; may take the character after it too.
  const auto special = [&] {
    const char16_t c = p[in++];
    if (c == u'\r') {
      p[out++] = u'\n';
      if (in < n && p[in] == u'\n') ++in;
    } else if (c <= 0xDBFF && in < n && p[in] >= 0xDC00 && p[in] <= 0xDFFF) {
      p[out++] = c;
      p[out++] = p[in++];
    } else {
      p[out++] = 0xFFFD;
    }
  };
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi16(u'<');
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i high5 = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  // "<" are counted per lane (a match is -1) and summed before a lane can overflow.
  __m128i lanes = _mm_setzero_si128();
  size_t blocks = 0;
  const auto sumLanes = [&] {
    alignas(16) uint16_t counts[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
    for (uint16_t c : counts) tags += c;
    lanes = _mm_setzero_si128();
    blocks = 0;
  };
  while (n - in >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + in));
    lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(v, lt));
    if (++blocks == 0xFFFF) sumLanes();
    const int odd = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(_mm_and_si128(v, high5), surrogate)));
    if (odd == 0) {
      if (out != in) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out), v);
      in += 8;
      out += 8;
      continue;
    }
    // Character by character to the end of the block ("<" are counted already; what a CR or
    // a surrogate takes beyond the block is an LF or a low surrogate).
    const size_t stop = in + 8;
    while (in < stop) {
      if (p[in] == u'\r' || isSurrogate(p[in])) {
        special();
      } else {
        p[out++] = p[in++];
      }
    }
  }
  sumLanes();
#endif
  while (in < n) {
    if (p[in] == u'\r' || isSurrogate(p[in])) {
      special();
    } else {
      tags += p[in] == u'<';
      p[out++] = p[in++];
    }
  }
  text.resize(out);
  return tags;
}

Tree build(Tree tree) {
  TreeBuilder builder(tree);
  Tokenizer tokenizer(tree, builder);
  builder.setTokenizer(&tokenizer);
  tokenizer.run();
  return tree;
}

}  // namespace

Tree parseDocument(std::u16string&& page) {
  const size_t tags = preprocessInPlace(page);
  return build(Tree(std::move(page), 2 * tags + 16));
}

}  // namespace vexlor::html
