#include "html/parser.h"

#include "html/tokenizer.h"
#include "html/tree_builder.h"

namespace vexlor::html {

Tree parseDocument(std::u16string_view page) {
  std::optional<std::u16string> preprocessed = preprocessInput(page);
  Tree tree = preprocessed ? Tree(std::move(*preprocessed)) : Tree(page);
  TreeBuilder builder(tree);
  Tokenizer tokenizer(tree, builder);
  builder.setTokenizer(&tokenizer);
  tokenizer.run();
  return tree;
}

}  // namespace vexlor::html
