#include "html/parser.h"

#include "html/scan.h"
#include "html/tokenizer.h"
#include "html/tree_builder.h"

namespace vexlor::html {
namespace {

// CR LF and a lone CR become LF, moving the rest of the text forward in place.
void normalizeNewlinesInPlace(std::u16string& text) {
  char16_t* const begin = text.data();
  const char16_t* const end = begin + text.size();
  const char16_t* in = findAnyOf3(begin, end, u'\r', u'\r', u'\r');
  if (in == end) return;
  char16_t* out = begin + (in - begin);
  while (in < end) {
    // *in is a CR here.
    *out++ = u'\n';
    ++in;
    if (in < end && *in == u'\n') ++in;
    const char16_t* next = findAnyOf3(in, end, u'\r', u'\r', u'\r');
    std::char_traits<char16_t>::move(out, in, static_cast<size_t>(next - in));
    out += next - in;
    in = next;
  }
  text.resize(static_cast<size_t>(out - begin));
}

Tree build(Tree tree) {
  TreeBuilder builder(tree);
  Tokenizer tokenizer(tree, builder);
  builder.setTokenizer(&tokenizer);
  tokenizer.run();
  return tree;
}

}  // namespace

Tree parseDocument(std::u16string_view page) {
  std::optional<std::u16string> preprocessed = preprocessInput(page);
  return build(preprocessed ? Tree(std::move(*preprocessed)) : Tree(page));
}

Tree parseDocument(std::u16string&& page) {
  normalizeNewlinesInPlace(page);
  return build(Tree(std::move(page)));
}

}  // namespace vexlor::html
