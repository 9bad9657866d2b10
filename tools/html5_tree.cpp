// Reads a page in UTF-8 on standard input and prints the tree the parser builds from it, one
// "| " line per node as html5lib's tree-construction data writes it.
//   vexlor_html5_tree            one page
//   vexlor_html5_tree --batch    many pages, each as "<byte count>\n<bytes>"; each tree is
//                                printed after a line "#page"
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/utf8_validation.h"
#include "html/parser.h"

namespace {

std::string dumpOf(std::string_view bytes) {
  // The page is handed over as the client hands it: invalid sequences replaced as the WHATWG
  // decoder replaces them, owned by the parser, which preprocesses it in place.
  std::string page(bytes);
  vexlor::makeValidUtf8(page);
  return vexlor::html::parseDocument(std::move(page)).dump();
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  if (argc > 1 && std::string_view(argv[1]) == "--batch") {
    size_t at = 0;
    while (at < input.size()) {
      const size_t newline = input.find('\n', at);
      if (newline == std::string::npos) break;
      const size_t length = std::stoul(input.substr(at, newline - at));
      std::cout << "#page\n" << dumpOf(std::string_view(input).substr(newline + 1, length));
      at = newline + 1 + length;
    }
  } else {
    std::cout << dumpOf(input);
  }
  return std::cout.good() ? 0 : 1;
}
