// The HTML parser on arbitrary bytes made valid UTF-8 as the client makes a page (every invalid
// sequence replaced, as the WHATWG decoder replaces it), or UTF-16 units when the first byte is
// odd, made UTF-8 as the document makes a written text, so lone surrogates reach it. Checks
// that every text of the tree is valid UTF-8 (no view splits a character), that the tree is
// well formed: links
// agree both ways, every node is reached once from the document, walks forwards and backwards
// count the same elements as a brute-force pass over the arena, no element holds two
// attributes of the same name, and the tree grows no faster than the page: at most a few nodes
// per character (the tokens and the elements they imply, adoption agency clones) plus what
// copies may make, which is bounded by the page's length with a floor. When the low bit of the
// input's middle byte is set (about half of the seeds and of other inputs), the page is parsed
// twice, the open elements' positions kept in their map alone and in the array over every node
// from an early depth on (2 to 33 elements open, by the byte's other bits, so that the move
// finds stacks of every kind), and the two trees must be the same; a third parse, whose tree
// keeps attribute counts and text lengths in its side lists from 1 to 4 on (the byte's top
// bits), must give that tree too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8_validation.h"
#include "html/open_elements.h"
#include "html/parser.h"

namespace {

using vexlor::html::kNoNode;
using vexlor::html::Node;
using vexlor::html::NodeType;
using vexlor::html::Tree;

void check(bool ok) {
  if (!ok) std::abort();
}

// Visits every node under the document (template contents included) through firstChild and
// nextSibling, or through lastChild and prevSibling; counts elements.
size_t walk(const Tree& tree, bool forwards, std::vector<uint8_t>* seen) {
  size_t elements = 0;
  std::vector<uint32_t> pending{Tree::kDocument};
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    if (seen) {
      check((*seen)[id] == 0);  // reached once
      (*seen)[id] = 1;
    }
    const Node& n = tree.node(id);
    if (n.type == NodeType::kElement) ++elements;
    const uint32_t last = tree.lastChild(id);
    // The first child links to the last, and only it to anything when it is the only child.
    check((n.firstChild == kNoNode) == (last == kNoNode));
    uint32_t child = forwards ? n.firstChild : last;
    uint32_t previous = kNoNode;
    while (child != kNoNode) {
      const Node& c = tree.node(child);
      check(c.parent == id);
      check((forwards ? tree.prevSibling(child) : c.nextSibling) == previous);
      pending.push_back(child);
      previous = child;
      child = forwards ? c.nextSibling : tree.prevSibling(child);
    }
    check(previous == (forwards ? last : n.firstChild));
    if (n.hasContents) {
      const uint32_t contents = tree.contents(id);
      check(n.type == NodeType::kElement && tree.node(contents).type == NodeType::kFragment &&
            tree.node(contents).parent == kNoNode);
      pending.push_back(contents);
    }
  }
  return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string page;
  if (data[0] & 1) {
    std::u16string units;
    for (size_t i = 1; i + 1 < size; i += 2) {
      units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    page = vexlor::utf16ToUtf8(units);
  } else {
    page.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    vexlor::makeValidUtf8(page);
  }
  const bool bothWays = (data[size / 2] & 1) != 0;
  const Tree tree = vexlor::html::parseDocument(
      page, bothWays ? SIZE_MAX : vexlor::html::OpenElements::kArrayFrom);

  // Work that grows faster than the page shows first as nodes: a quadratic shape of a few KB
  // makes millions.
  constexpr size_t kNodesPerCharacter = 12, kCopyFloor = size_t{1} << 16;
  check(tree.nodeCount() <= kNodesPerCharacter * size + kCopyFloor + 64);

  std::vector<uint8_t> seen(tree.nodeCount(), 0);
  const size_t forwards = walk(tree, true, &seen);
  const size_t backwards = walk(tree, false, nullptr);
  check(forwards == backwards);

  // Brute force: an element is in the document when its chain of parents (through template
  // contents) ends at the document node.
  std::vector<uint32_t> owner_of_fragment(tree.nodeCount(), kNoNode);
  for (uint32_t id = 0; id < tree.nodeCount(); ++id) {
    if (tree.node(id).hasContents) owner_of_fragment[tree.contents(id)] = id;
  }
  // Each node's answer is kept, so a deep tree costs a pass, not a pass per level.
  enum : uint8_t { kUnknown, kOnPath, kAttached, kDetached };
  std::vector<uint8_t> state(tree.nodeCount(), kUnknown);
  state[Tree::kDocument] = kAttached;
  std::vector<uint32_t> path;
  size_t attached = 0;
  for (uint32_t id = 0; id < tree.nodeCount(); ++id) {
    if (tree.node(id).type != NodeType::kElement) continue;
    uint32_t up = id;
    while (up != kNoNode && state[up] == kUnknown) {
      state[up] = kOnPath;
      path.push_back(up);
      const Node& n = tree.node(up);
      up = n.type == NodeType::kFragment ? owner_of_fragment[up] : n.parent;
    }
    // A chain that comes back to itself never reaches the document.
    const uint8_t answer = up != kNoNode && state[up] == kAttached ? kAttached : kDetached;
    for (const uint32_t on : path) state[on] = answer;
    path.clear();
    if (state[id] == kAttached) {
      ++attached;
      check(seen[id] == 1);
    }
    std::vector<std::string> names;
    for (const auto& a : tree.attributes(id)) {
      check(vexlor::checkUtf8(tree.text(a.name)).valid);
      check(vexlor::checkUtf8(tree.text(a.value)).valid);
      names.push_back(std::string(1, static_cast<char>(a.ns)) + std::string(tree.text(a.name)));
    }
    std::sort(names.begin(), names.end());
    check(std::adjacent_find(names.begin(), names.end()) == names.end());
  }
  check(attached == forwards);

  // The document holds exactly one html element, first of the document's elements.
  size_t html_elements = 0;
  for (uint32_t c = tree.node(Tree::kDocument).firstChild; c != kNoNode;
       c = tree.node(c).nextSibling) {
    const Node& n = tree.node(c);
    if (n.type == NodeType::kElement) {
      ++html_elements;
      check(n.tag == vexlor::html::Tag::kHtml);
    }
    check(n.type != NodeType::kText);
  }
  check(html_elements == 1);
  for (uint32_t id = 0; id < tree.nodeCount(); ++id) {
    const NodeType type = tree.node(id).type;
    if (type == NodeType::kText || type == NodeType::kComment) {
      check(vexlor::checkUtf8(tree.nodeText(id)).valid);
    } else if (type == NodeType::kDoctype) {
      const vexlor::html::Doctype& d = tree.doctype(id);
      for (vexlor::html::Str s : {d.name, d.publicId, d.systemId}) {
        check(vexlor::checkUtf8(tree.text(s)).valid);
      }
    }
  }
  // The dump indents each node by its depth, so its length grows with nodes times depth: it is
  // made for pages of test size only.
  if (size <= 65536) {
    const std::string dump = tree.dump();
    if (bothWays) {
      const size_t arrayFrom = 2 + ((data[size / 2] >> 1) & 31);
      check(vexlor::html::parseDocument(page, arrayFrom).dump() == dump);
      // And with attribute counts and text lengths in the tree's side lists from small sizes.
      const uint32_t limit = 1 + ((data[size / 2] >> 6) & 3);
      check(vexlor::html::parseDocumentWithInlineLimits(page, limit, limit).dump() == dump);
    }
  }
  return 0;
}
