/*
 * Stores a document as flat arrays addressed by index: nodes, attributes, attribute stretches,
 * text pieces and doctypes. Texts are offset and length pairs, and a flag in the offset tells the
 * page from the tree's own buffer_. A node is created unlinked, then insert and detach maintain
 * the sibling links, while insertText and addAttributes grow a node already there, chaining pieces
 * or stretches when the new data does not directly follow the old. Creating a node can move the
 * node array, so a reference to a node must not be used after that. dump walks the finished
 * structure and prints it.
 */
#include "html/tree.h"

#include <algorithm>
#include <new>

#include "base/text.h"

namespace vexlor::html {

// Keeps a view, not a copy, so the caller's bytes must outlive the tree. The room check comes
// first because every later page offset relies on it.
Tree::Tree(std::string_view page) : page_(page) {
  checkRoom(page_.size(), 0);
  addNode(NodeType::kDocument);
}

// page_ views the buffer just moved into ownedPage_, so ownedPage_ has to be declared before
// page_: members initialise in declaration order, whatever the order written here.
Tree::Tree(ByteBuffer&& page) : ownedPage_(std::move(page)), page_(ownedPage_.view()) {
  checkRoom(page_.size(), 0);
  addNode(NodeType::kDocument);
}

// Do not hold the result across a later store, which appends to the same buffer_; keep the Str and
// look it up again.
std::string_view Tree::text(Str s) const {
  if (s.offset & Str::kOwnBuffer) {
    return std::string_view(buffer_).substr(s.offset & ~Str::kOwnBuffer, s.length);
  }
  return page_.substr(s.offset, s.length);
}

std::string Tree::nodeText(uint32_t id) const {
  std::string out;
  appendNodeText(id, out);
  return out;
}

void Tree::appendNodeText(uint32_t id, std::string& out) const {
  const Node& n = nodes_[id];
  if (n.text.length != Node::kPieces) {
    out += text(n.text);
    return;
  }
  std::vector<Str> stretches;
  // Links are piece index plus one, so that 0 can end the chain. With pieces 0 and 1, text.offset
  // is 1: p goes 2, 1, 0 and reads piece 1, then piece 0. The chain runs from newest to oldest,
  // hence the reversed output below.
  for (uint32_t p = n.text.offset + 1; p != 0; p = pieces_[p - 1].previous) {
    stretches.push_back(pieces_[p - 1].text);
  }
  for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) out += text(*it);
}

size_t Tree::nodeTextLength(uint32_t id) const {
  const Node& n = nodes_[id];
  if (n.text.length != Node::kPieces) return n.text.length;
  size_t length = 0;
  for (uint32_t p = n.text.offset + 1; p != 0; p = pieces_[p - 1].previous) {
    length += pieces_[p - 1].text.length;
  }
  return length;
}

AttributeList::AttributeList(const Attribute* attrs, const AttrStretch* stretches, AttrRange range)
    : attrs_(attrs),
      stretches_(stretches),
      first_(range.first & ~AttrRange::kChained),
      count_(range.count),
      chained_((range.first & AttrRange::kChained) != 0) {}

AttributeList::iterator AttributeList::begin() const {
  if (!chained_) return iterator(attrs_, stretches_, first_, first_ + count_, UINT32_MAX);
  const AttrStretch& s = stretches_[first_];
  return iterator(attrs_, stretches_, s.first, s.first + s.count, s.next);
}

// The end position is the one just past the last stretch, with no next stretch. The head stretch
// records the last one, so the chain need not be walked.
AttributeList::iterator AttributeList::end() const {
  if (!chained_) return iterator(attrs_, stretches_, first_ + count_, first_ + count_, UINT32_MAX);
  const uint32_t last = stretches_[first_].last;
  const uint32_t at = stretches_[last].first + stretches_[last].count;
  return iterator(attrs_, stretches_, at, at, UINT32_MAX);
}

// Needs i below the total count, as nothing stops the walk at the chain's end. With stretches of 2
// and 3 attributes, i = 4 becomes 2 after the first stretch and picks the third attribute of the
// second.
const Attribute& AttributeList::operator[](size_t i) const {
  if (!chained_) return attrs_[first_ + i];
  for (uint32_t s = first_;; s = stretches_[s].next) {
    if (i < stretches_[s].count) return attrs_[stretches_[s].first + i];
    i -= stretches_[s].count;
  }
}

AttributeList Tree::attributes(uint32_t element) const {
  return AttributeList(attrs_.begin(), stretches_.data(), nodes_[element].attrs);
}

std::string_view Tree::elementName(uint32_t element) const {
  const Node& n = nodes_[element];
  if (n.ns == Namespace::kSvg) {
    if (auto adjusted = svgAdjustedTagName(n.tag); !adjusted.empty()) return adjusted;
  }
  return tags_.name(n.tag);
}

// The sum must stay below kOwnBuffer, so a plain offset never has the flag set and the flag can be
// or-ed into a buffer offset without loss. Call it before appending.
void Tree::checkRoom(size_t used, size_t added) {
  // Offsets keep 31 bits: a page that would need more does not fit, as if memory ran out.
  if (used + added >= Str::kOwnBuffer) throw std::bad_alloc();
}

// The offset is the buffer's size before the append. Texts stored one after the other are
// therefore adjacent, which lets insertText join them into one run.
Str Tree::store(std::string_view s) {
  checkRoom(buffer_.size(), s.size());
  Str result{static_cast<uint32_t>(buffer_.size()) | Str::kOwnBuffer,
             static_cast<uint32_t>(s.size())};
  buffer_.append(s);
  return result;
}

Str Tree::storeAscii(std::string_view s) {
  checkRoom(buffer_.size(), s.size());
  Str result{static_cast<uint32_t>(buffer_.size()) | Str::kOwnBuffer,
             static_cast<uint32_t>(s.size())};
  buffer_.append(s.begin(), s.end());
  return result;
}

uint32_t Tree::addNode(NodeType type) {
  Node node;
  node.type = type;
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

// The new element has no parent until insert links it.
uint32_t Tree::createElement(Namespace ns, uint32_t tag, std::span<const Attribute> attrs,
                             bool withContents) {
  const uint32_t id = addNode(NodeType::kElement);
  Node& n = nodes_[id];
  n.ns = ns;
  n.tag = tag;
  n.attrs = {static_cast<uint32_t>(attrs_.size()), static_cast<uint32_t>(attrs.size())};
  attrs_.append(attrs.data(), attrs.size());
  if (withContents) {
    // The contents fragment must be the very next node: it is found as the element's id plus one,
    // with no link stored. Nothing may add a node between the two calls.
    nodes_[id].hasContents = true;
    addNode(NodeType::kFragment);
  }
  return id;
}

// Shares the original's attribute range instead of copying it. Children and hasContents are not
// carried over.
uint32_t Tree::cloneElement(uint32_t element) {
  const Node& original = nodes_[element];
  if (original.attrs.first & AttrRange::kChained) {
    // Only html and body have chains, and neither is ever cloned; copied for safety.
    std::vector<Attribute> attrs;
    for (const Attribute& a : attributes(element)) attrs.push_back(a);
    return createElement(original.ns, original.tag, attrs);
  }
  // Copied out before addNode, which may move the nodes and leave `original` dangling; ns and tag
  // are read afresh below for the same reason.
  const AttrRange range = original.attrs;
  const uint32_t id = addNode(NodeType::kElement);
  Node& n = nodes_[id];
  n.ns = nodes_[element].ns;
  n.tag = nodes_[element].tag;
  n.attrs = range;
  // Remembers the furthest end of a shared range, so addAttributes will not grow such a range in
  // place. An empty range shares nothing and is left out.
  if (range.count != 0) sharedEnd_ = std::max(sharedEnd_, range.first + range.count);
  return id;
}

uint32_t Tree::createText(Str text) {
  const uint32_t id = addNode(NodeType::kText);
  nodes_[id].text = text;
  return id;
}

uint32_t Tree::createComment(Str text) {
  const uint32_t id = addNode(NodeType::kComment);
  nodes_[id].text = text;
  return id;
}

uint32_t Tree::createDoctype(const Doctype& d) {
  const uint32_t id = addNode(NodeType::kDoctype);
  // A doctype has no attributes, so attrs.first holds its index in doctypes_, and the count of 0
  // keeps its attribute list empty.
  nodes_[id].attrs = {static_cast<uint32_t>(doctypes_.size()), 0};
  doctypes_.push_back(d);
  return id;
}

// Links child before `before`, or last when that is kNoNode. The child must be detached already,
// and `before` must be a child of parent. The first child's previous points to the last child, so
// appending needs no walk; a sole child points to itself. nextSibling does not wrap round.
void Tree::insert(uint32_t parent, uint32_t child, uint32_t before) {
  Node& c = nodes_[child];
  Node& p = nodes_[parent];
  c.parent = parent;
  c.nextSibling = before;
  if (p.firstChild == kNoNode) {
    p.firstChild = child;
    c.previous = child;
    return;
  }
  Node& first = nodes_[p.firstChild];
  if (before == kNoNode) {
    c.previous = first.previous;
    nodes_[first.previous].nextSibling = child;
    first.previous = child;
  } else {
    Node& b = nodes_[before];
    c.previous = b.previous;
    // As the new first child, it has just taken over the link to the last child from b.
    if (before == p.firstChild)
      p.firstChild = child;
    else
      nodes_[b.previous].nextSibling = child;
    b.previous = child;
  }
}

// Unlinks the child with its subtree intact; a node without a parent is left alone. From A, B, C,
// removing A makes B first and hands it A's link to C; removing C points A's previous at B.
void Tree::detach(uint32_t child) {
  Node& c = nodes_[child];
  if (c.parent == kNoNode) return;
  Node& p = nodes_[c.parent];
  if (p.firstChild == child) {
    p.firstChild = c.nextSibling;
    if (c.nextSibling != kNoNode) nodes_[c.nextSibling].previous = c.previous;
  } else {
    nodes_[c.previous].nextSibling = c.nextSibling;
    nodes_[c.nextSibling != kNoNode ? c.nextSibling : p.firstChild].previous = c.previous;
  }
  c.parent = c.previous = c.nextSibling = kNoNode;
}

// Adds to the text node just before the insertion point if there is one, so adjacent runs do not
// become separate nodes. A text node after that point is not joined.
void Tree::insertText(uint32_t parent, uint32_t before, Str s) {
  if (s.length == 0) return;
  const uint32_t prev = before == kNoNode ? lastChild(parent) : prevSibling(before);
  if (prev != kNoNode && nodes_[prev].type == NodeType::kText) {
    Str& own = nodes_[prev].text;
    Str& last = own.length == Node::kPieces ? pieces_[own.offset].text : own;
    // A run that continues the last one only lengthens it: 5 bytes at 10 followed by 3 at 15
    // become 8 at 10. The flags must agree too, so page and buffer runs never merge.
    if (last.offset + last.length == s.offset &&
        ((last.offset ^ s.offset) & Str::kOwnBuffer) == 0) {
      last.length += s.length;
      return;
    }
    // On the first gap the node's own run becomes the oldest piece, with previous 0, and the
    // node's text turns into a reference to the newest piece.
    if (own.length != Node::kPieces) {
      pieces_.push_back({own, 0});
      own = {static_cast<uint32_t>(pieces_.size() - 1), Node::kPieces};
    }
    pieces_.push_back({s, own.offset + 1});
    own.offset = static_cast<uint32_t>(pieces_.size() - 1);
    return;
  }
  insert(parent, createText(s), before);
}

// Names are not compared with those already present, so the caller must drop duplicates first.
void Tree::addAttributes(uint32_t element, std::span<const Attribute> attrs) {
  if (attrs.empty()) return;
  AttrRange& range = nodes_[element].attrs;
  const uint32_t end = static_cast<uint32_t>(attrs_.size());
  const uint32_t added = static_cast<uint32_t>(attrs.size());
  // The element's last stretch: its plain range, or the last of its chain.
  uint32_t* lastCount = &range.count;
  uint32_t lastFirst = range.first;
  uint32_t last = UINT32_MAX;
  if (range.first & AttrRange::kChained) {
    last = stretches_[range.first & ~AttrRange::kChained].last;
    lastCount = &stretches_[last].count;
    lastFirst = stretches_[last].first;
  }
  // Growing in place needs the last stretch to end where attrs_ ends, and no clone's range to end
  // there as well.
  const bool extend = lastFirst + *lastCount == end && sharedEnd_ != end;
  attrs_.append(attrs.data(), attrs.size());
  if (extend) {
    *lastCount += added;
    // For a plain range lastCount already was range.count; in a chain it counted just the last
    // stretch, so the total is raised separately.
    if (last != UINT32_MAX) range.count += added;
    return;
  }
  // Turns the plain range into the head of a chain. Adding 3 attributes to range {4, 2} when
  // attrs_ holds 10 and stretches_ is empty gives stretches {4, 2} and {10, 3}, and the range
  // becomes chained index 0 with count 5.
  if (last == UINT32_MAX) {
    last = static_cast<uint32_t>(stretches_.size());
    stretches_.push_back({range.first, range.count, UINT32_MAX, last});
    range.first = last | AttrRange::kChained;
  }
  const uint32_t fresh = static_cast<uint32_t>(stretches_.size());
  stretches_.push_back({end, added, UINT32_MAX, fresh});
  stretches_[last].next = fresh;
  stretches_[range.first & ~AttrRange::kChained].last = fresh;
  range.count += added;
}

// Appends in order after the children `to` already has. The two nodes must differ, or moved
// children would be met again. The next sibling is read first because detach clears it.
void Tree::moveChildren(uint32_t from, uint32_t to) {
  for (uint32_t child = nodes_[from].firstChild; child != kNoNode;) {
    const uint32_t next = nodes_[child].nextSibling;
    detach(child);
    insert(to, child, kNoNode);
    child = next;
  }
}

namespace {

void appendUtf8(std::string& out, std::string_view s) { out += s; }

}  // namespace

std::string Tree::dump() const {
  std::string out;
  // Iterative walk: pages may nest elements hundreds of thousands deep.
  struct Frame {
    uint32_t node;
    uint32_t depth;
  };
  std::vector<Frame> pending;
  // Pushed last to first, so that the stack pops them in document order.
  for (uint32_t c = lastChild(kDocument); c != kNoNode; c = prevSibling(c)) {
    pending.push_back({c, 0});
  }
  // Sorted by their UTF-16 units, as the data's writer sorts them.
  std::vector<std::pair<std::u16string, std::string_view>> sortedAttrs;
  while (!pending.empty()) {
    const Frame f = pending.back();
    pending.pop_back();
    const Node& n = nodes_[f.node];
    out += "| ";
    out.append(2 * f.depth, ' ');
    switch (n.type) {
      case NodeType::kDoctype: {
        const Doctype& d = doctypes_[n.attrs.first];
        out += "<!DOCTYPE ";
        appendUtf8(out, text(d.name));
        // Either identifier being non-empty prints both, the other as an empty pair of quotes.
        if (d.publicId.length != 0 || d.systemId.length != 0) {
          out += " \"";
          appendUtf8(out, text(d.publicId));
          out += "\" \"";
          appendUtf8(out, text(d.systemId));
          out += "\"";
        }
        out += ">\n";
        break;
      }
      case NodeType::kComment:
        out += "<!-- ";
        appendUtf8(out, nodeText(f.node));
        out += " -->\n";
        break;
      case NodeType::kText:
        out += "\"";
        appendUtf8(out, nodeText(f.node));
        out += "\"\n";
        break;
      case NodeType::kElement: {
        out += "<";
        if (n.ns == Namespace::kSvg) out += "svg ";
        if (n.ns == Namespace::kMathMl) out += "math ";
        appendUtf8(out, elementName(f.node));
        out += ">\n";
        sortedAttrs.clear();
        for (const Attribute& a : attributes(f.node)) {
          std::u16string name;
          if (a.ns == AttrNamespace::kXLink) name = u"xlink ";
          if (a.ns == AttrNamespace::kXml) name = u"xml ";
          if (a.ns == AttrNamespace::kXmlns) name = u"xmlns ";
          name += utf8ToUtf16(text(a.name));
          sortedAttrs.emplace_back(std::move(name), text(a.value));
        }
        // UTF-16 order differs from byte order above U+FFFF: U+1F600 starts with unit D83D and
        // sorts before U+FF5E, though its UTF-8 bytes sort after. The namespace prefix takes part,
        // and equal names fall back to the value.
        std::sort(sortedAttrs.begin(), sortedAttrs.end());
        for (const auto& [name, value] : sortedAttrs) {
          out += "| ";
          out.append(2 * f.depth + 2, ' ');
          out += utf16ToUtf8(name);
          out += "=\"";
          appendUtf8(out, value);
          out += "\"\n";
        }
        if (n.hasContents) {
          out += "| ";
          out.append(2 * f.depth + 2, ' ');
          out += "content\n";
        }
        break;
      }
      case NodeType::kDocument:
      case NodeType::kFragment:
        break;
    }
    for (uint32_t c = lastChild(f.node); c != kNoNode; c = prevSibling(c)) {
      pending.push_back({c, f.depth + 1});
    }
    // Pushed after the ordinary children, so the contents are popped first and print right under
    // the "content" line, one level deeper than it.
    if (n.hasContents) {
      for (uint32_t c = lastChild(f.node + 1); c != kNoNode; c = prevSibling(c)) {
        pending.push_back({c, f.depth + 2});
      }
    }
  }
  return out;
}

}  // namespace vexlor::html
