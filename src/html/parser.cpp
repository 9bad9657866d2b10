#include "html/parser.h"

#include <cstring>

#include "html/tokenizer.h"
#include "html/tree_builder.h"

namespace vexlor::html {

size_t preprocessInPlace(char* text, size_t length) {
  // Most pages have no CR at all: one search, which the C library runs on wide vectors, finds
  // that. From the first CR on, the text moves forward in place.
  if (length == 0) return 0;
  char* in = static_cast<char*>(std::memchr(text, '\r', length));
  if (in == nullptr) return length;
  char* const end = text + length;
  char* out = in;
  while (in != end) {
    // `in` is at a CR: it becomes LF, and takes the LF after it too.
    *out++ = '\n';
    ++in;
    if (in != end && *in == '\n') ++in;
    char* const next = static_cast<char*>(std::memchr(in, '\r', static_cast<size_t>(end - in)));
    char* const stop = next == nullptr ? end : next;
    std::memmove(out, in, static_cast<size_t>(stop - in));
    out += stop - in;
    in = stop;
  }
  return static_cast<size_t>(out - text);
}

namespace {

Tree build(Tree tree, size_t openArrayFrom) {
  TreeBuilder builder(tree, openArrayFrom);
  Tokenizer tokenizer(tree, builder);
  builder.setTokenizer(&tokenizer);
  tokenizer.run();
  return tree;
}

}  // namespace

Tree parseDocument(ByteBuffer&& page, bool mayHoldCr) {
  if (mayHoldCr) page.truncate(preprocessInPlace(page.begin(), page.size()));
  return build(Tree(std::move(page)), OpenElements::kArrayFrom);
}

Tree parseDocument(std::string_view page) { return parseDocument(bytesOf(page)); }

Tree parseDocument(std::string_view page, size_t openArrayFrom) {
  ByteBuffer bytes = bytesOf(page);
  bytes.truncate(preprocessInPlace(bytes.begin(), bytes.size()));
  return build(Tree(std::move(bytes)), openArrayFrom);
}

Tree parseDocumentWithInlineLimits(std::string_view page, uint32_t attributeCount,
                                   uint32_t textLength) {
  ByteBuffer bytes = bytesOf(page);
  bytes.truncate(preprocessInPlace(bytes.begin(), bytes.size()));
  Tree tree(std::move(bytes));
  tree.lowerInlineLimits(attributeCount, textLength);
  return build(std::move(tree), OpenElements::kArrayFrom);
}

}  // namespace vexlor::html
