// Reads a page in UTF-8 on standard input and prints the tree the parser builds from it, one
// "| " line per node as html5lib's tree-construction data writes it.
#include <iostream>
#include <iterator>
#include <string>

#include "html/parser.h"
#include "platform/text.h"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string bytes((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  const std::u16string page = vexlor::utf8ToUtf16(bytes);
  const vexlor::html::Tree tree = vexlor::html::parseDocument(page);
  std::cout << tree.dump();
  return std::cout.good() ? 0 : 1;
}
