#include "html/parser.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/tokenizer.h"
#include "html/tree_builder.h"

namespace vexlor::html {

// Blocks of sixteen bytes without CR cost a few vector instructions.
size_t preprocessInPlace(std::string& text) {
  char* const p = text.data();
  const size_t n = text.size();
  size_t in = 0;
  size_t out = 0;
  size_t tags = 0;
  // The CR at `in`; takes the LF after it too.
  const auto carriageReturn = [&] {
    ++in;
    p[out++] = '\n';
    if (in < n && p[in] == '\n') ++in;
  };
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i cr = _mm_set1_epi8('\r');
  // "<" are counted per lane (a match is -1) and summed before a lane can overflow.
  __m128i lanes = _mm_setzero_si128();
  __m128i sums = _mm_setzero_si128();
  size_t blocks = 0;
  const auto sumLanes = [&] {
    sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, _mm_setzero_si128()));
    lanes = _mm_setzero_si128();
    blocks = 0;
  };
  while (n - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + in));
    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lt));
    if (++blocks == 255) sumLanes();
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)) == 0) {
      if (out != in) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out), v);
      in += 16;
      out += 16;
      continue;
    }
    // Byte by byte to the end of the block ("<" are counted already; what a CR takes beyond
    // the block is an LF).
    const size_t stop = in + 16;
    while (in < stop) {
      if (p[in] == '\r') {
        carriageReturn();
      } else {
        p[out++] = p[in++];
      }
    }
  }
  sumLanes();
  alignas(16) uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
  tags += halves[0] + halves[1];
#endif
  while (in < n) {
    if (p[in] == '\r') {
      carriageReturn();
    } else {
      tags += p[in] == '<';
      p[out++] = p[in++];
    }
  }
  text.resize(out);
  return tags;
}

namespace {

Tree build(Tree tree) {
  TreeBuilder builder(tree);
  Tokenizer tokenizer(tree, builder);
  builder.setTokenizer(&tokenizer);
  tokenizer.run();
  return tree;
}

}  // namespace

Tree parseDocument(std::string&& page) {
  const size_t tags = preprocessInPlace(page);
  return build(Tree(std::move(page), 2 * tags + 16));
}

}  // namespace vexlor::html
