/*
 * Builds, edits, reads and prints a document tree whose nodes, attributes and text pieces live in
 * growing arrays and refer to each other by index. A node is created detached and then linked
 * under a parent, while its text stays an offset and length into either the page or the tree's own
 * buffer. Attributes are only appended to one shared array, so an element names a range of it, or
 * a chain of ranges once later additions cannot extend the first. Growing an array can move its
 * contents, so the code keeps indexes across an append, or fetches its references again. Reading
 * follows the same links, and the text dump walks them with an explicit stack.
 */
#include "html/tree.h"

#include <algorithm>
#include <new>

#include "base/text.h"

namespace vexlor::html {

// The page must stay below 2^31 bytes, since the top bit of an offset selects the buffer. The
// document is added first so that it gets index 0, which is kDocument.
Tree::Tree(std::string_view page) : page_(page) {
  checkRoom(page_.size(), 0);
  addNode(NodeType::kDocument);
}

// page_ can view ownedPage_ here because ownedPage_ is declared, and so initialized, before it.
Tree::Tree(ByteBuffer&& page) : ownedPage_(std::move(page)), page_(ownedPage_.view()) {
  checkRoom(page_.size(), 0);
  addNode(NodeType::kDocument);
}

// The top bit of the offset picks the storage and is masked off before use. The view into buffer_
// holds only until the next store, which may reallocate that buffer.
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

Str Tree::textStretch(uint32_t id) const {
  const Node& n = nodes_[id];
  const uint32_t length = n.tag & ~Node::kTextMark;
  // kPieces is a reserved length, not a real one: n.data is then a piece index and must not be
  // read as an offset.
  if (length == Node::kPieces) return {};
  return {n.data, length};
}

void Tree::appendNodeText(uint32_t id, std::string& out) const {
  const Node& n = nodes_[id];
  if ((n.tag & ~Node::kTextMark) != Node::kPieces) {
    out += text({n.data, n.tag & ~Node::kTextMark});
    return;
  }
  std::vector<Str> stretches;
  // Links are piece index plus one, so that 0 can end the chain. With n.data = 2 and pieces 0, 1
  // and 2 linked in order, p runs 3, 2, 1, 0; the walk meets the last stretch first, hence the
  // reversed append below.
  for (uint32_t p = n.data + 1; p != 0; p = pieces_[p - 1].previous) {
    stretches.push_back(pieces_[p - 1].text);
  }
  for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) out += text(*it);
}

size_t Tree::nodeTextLength(uint32_t id) const {
  const Node& n = nodes_[id];
  if ((n.tag & ~Node::kTextMark) != Node::kPieces) return n.tag & ~Node::kTextMark;
  size_t length = 0;
  for (uint32_t p = n.data + 1; p != 0; p = pieces_[p - 1].previous) {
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

// Must equal the iterator that begin() reaches by stepping: position just past the last stretch,
// with no next stretch. Equality compares only those two values, so the start of the range need
// not match.
AttributeList::iterator AttributeList::end() const {
  if (!chained_) return iterator(attrs_, stretches_, first_ + count_, first_ + count_, UINT32_MAX);
  const uint32_t last = stretches_[first_].last;
  const uint32_t at = stretches_[last].first + stretches_[last].count;
  return iterator(attrs_, stretches_, at, at, UINT32_MAX);
}

// Needs i < size(). In a chain, each stretch's count is subtracted until i falls inside one: with
// stretches of 2 and 3 attributes, i = 3 becomes 1, the second attribute of the second stretch.
const Attribute& AttributeList::operator[](size_t i) const {
  if (!chained_) return attrs_[first_ + i];
  for (uint32_t s = first_;; s = stretches_[s].next) {
    if (i < stretches_[s].count) return attrs_[stretches_[s].first + i];
    i -= stretches_[s].count;
  }
}

AttrRange Tree::rangeOf(uint32_t element) const {
  const uint32_t data = nodes_[element].data;
  // This test has to come first: kNoAttributes is all ones, so it also has the kChained bit set.
  if (data == Node::kNoAttributes) return {0, 0};
  if (data & AttrRange::kChained) return {data, stretches_[data & ~AttrRange::kChained].total};
  return {data, attrs_[data].run};
}

AttributeList Tree::attributes(uint32_t element) const {
  return AttributeList(attrs_.begin(), stretches_.data(), rangeOf(element));
}

std::string_view Tree::elementName(uint32_t element) const {
  const Node& n = nodes_[element];
  // Only SVG names have an adjusted spelling here; an empty result means the name in the tag table
  // is already right.
  if (n.ns == Namespace::kSvg) {
    if (auto adjusted = svgAdjustedTagName(n.tag); !adjusted.empty()) return adjusted;
  }
  return tags_.name(n.tag);
}

void Tree::checkRoom(size_t used, size_t added) {
  // Offsets keep 31 bits: a page that would need more does not fit, as if memory ran out.
  if (used + added >= Str::kOwnBuffer) throw std::bad_alloc();
}

Str Tree::store(std::string_view s) {
  // Checked before anything is appended, so a failure leaves the buffer as it was.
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

// May move the node array, so a Node reference taken before this call must not be used after it.
uint32_t Tree::addNode(NodeType type) {
  Node node;
  node.type = type;
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t Tree::createElement(Namespace ns, uint32_t tag, std::span<const Attribute> attrs,
                             bool withContents) {
  const uint32_t id = addNode(NodeType::kElement);
  Node& n = nodes_[id];
  n.ns = ns;
  n.tag = tag;
  n.hasContents = withContents;
  n.data = Node::kNoAttributes;
  if (!attrs.empty()) {
    const uint32_t first = static_cast<uint32_t>(attrs_.size());
    attrs_.append(attrs.data(), attrs.size());
    if (attrs.size() <= runLimit_) {
      attrs_[first].run = static_cast<uint32_t>(attrs.size());
      n.data = first;
    } else {
      // Too many for the first attribute to count: a chain of one stretch, which counts them.
      const uint32_t stretch = static_cast<uint32_t>(stretches_.size());
      const uint32_t count = static_cast<uint32_t>(attrs.size());
      // The only stretch is its own last one, and as head of the chain it also carries the total.
      stretches_.push_back({first, count, UINT32_MAX, stretch, count});
      n.data = stretch | AttrRange::kChained;
    }
  }
  // Has to directly follow the element, because contents() finds the fragment as element + 1. The
  // reference n is not used past this point.
  if (withContents) addNode(NodeType::kFragment);
  return id;
}

// Copies neither children nor template contents. For a plain range the clone gets the same data
// index, so both elements read the same attributes and the same run count.
uint32_t Tree::cloneElement(uint32_t element) {
  const Node& original = nodes_[element];
  if (original.data != Node::kNoAttributes && (original.data & AttrRange::kChained)) {
    // Only html and body have chains, and neither is ever cloned; copied for safety.
    std::vector<Attribute> attrs;
    // Gathered in a separate vector because createElement appends to attrs_, which may move the
    // attributes being read.
    for (const Attribute& a : attributes(element)) attrs.push_back(a);
    return createElement(original.ns, original.tag, attrs);
  }
  const AttrRange range = rangeOf(element);
  const uint32_t id = addNode(NodeType::kElement);
  Node& n = nodes_[id];
  // Read through the index again, since addNode may have moved what `original` refers to.
  n.ns = nodes_[element].ns;
  n.tag = nodes_[element].tag;
  n.data = nodes_[element].data;
  // Marks the range as frozen for addAttributes: growing its run would give the clone the new
  // attributes too. The largest end is enough, because only a range ending at the end of the array
  // could be extended.
  if (range.count != 0) sharedEnd_ = std::max(sharedEnd_, range.first + range.count);
  return id;
}

void Tree::setText(Node& n, Str text) {
  // The comparison is strict so that a length held in the node never equals kPieces. A text of 5
  // bytes gives the tag kTextMark | 5.
  if (text.length < textLimit_) [[likely]] {
    n.tag = Node::kTextMark | text.length;
    n.data = text.offset;
    return;
  }
  // Too long for the node to hold its length: one piece, which does.
  pieces_.push_back({text, 0});
  n.tag = Node::kTextMark | Node::kPieces;
  n.data = static_cast<uint32_t>(pieces_.size() - 1);
}

uint32_t Tree::createText(Str text) {
  // Filled before it goes into the array, which it then reaches in one store.
  Node node;
  node.type = NodeType::kText;
  setText(node, text);
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t Tree::createComment(Str text) {
  Node node;
  node.type = NodeType::kComment;
  setText(node, text);
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t Tree::createDoctype(const Doctype& d) {
  const uint32_t id = addNode(NodeType::kDoctype);
  nodes_[id].data = static_cast<uint32_t>(doctypes_.size());
  doctypes_.push_back(d);
  return id;
}

// `before` must be a child of `parent`, or kNoNode. The first child's `previous` holds the last
// child, which makes appending constant time, so each branch has to keep that link right.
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
    // The old last child is read from first.previous twice before that link moves on to the new
    // child.
    c.previous = first.previous;
    nodes_[first.previous].nextSibling = child;
    first.previous = child;
  } else {
    Node& b = nodes_[before];
    // In front of the first child this also hands over the link to the last child. With children
    // A, B and a new X before A: X.previous becomes B, A.previous becomes X and firstChild becomes
    // X.
    c.previous = b.previous;
    if (before == p.firstChild)
      p.firstChild = child;
    else
      nodes_[b.previous].nextSibling = child;
    b.previous = child;
  }
}

// Does nothing for a node without a parent. The node keeps its own children.
void Tree::detach(uint32_t child) {
  Node& c = nodes_[child];
  if (c.parent == kNoNode) return;
  Node& p = nodes_[c.parent];
  if (p.firstChild == child) {
    p.firstChild = c.nextSibling;
    // The new first child takes over the link to the last child. When only two were there, that
    // link points at the new first child itself, as an only child requires.
    if (c.nextSibling != kNoNode) nodes_[c.nextSibling].previous = c.previous;
  } else {
    nodes_[c.previous].nextSibling = c.nextSibling;
    // When the last child goes, the first child's `previous` must name the new last one: detaching
    // C from A, B, C sets A.previous to B.
    nodes_[c.nextSibling != kNoNode ? c.nextSibling : p.firstChild].previous = c.previous;
  }
  c.parent = c.previous = c.nextSibling = kNoNode;
}

void Tree::insertText(uint32_t parent, uint32_t before, Str s) {
  // An empty run neither creates a node nor adds a piece.
  if (s.length == 0) return;
  const uint32_t prev = before == kNoNode ? lastChild(parent) : prevSibling(before);
  if (prev != kNoNode && nodes_[prev].type == NodeType::kText) {
    Node& n = nodes_[prev];
    const bool inPieces = (n.tag & ~Node::kTextMark) == Node::kPieces;
    // A copy, because the appends to pieces_ below may move the piece it came from.
    const Str last = inPieces ? pieces_[n.data].text : Str{n.data, n.tag & ~Node::kTextMark};
    // Joins without a new piece when both stretches lie in the same storage and touch: [10, 15)
    // followed by [15, 20) becomes [10, 20).
    if (last.offset + last.length == s.offset &&
        ((last.offset ^ s.offset) & Str::kOwnBuffer) == 0) {
      if (inPieces) {
        pieces_[n.data].text.length += s.length;
      } else {
        setText(n, {last.offset, last.length + s.length});
      }
      return;
    }
    if (!inPieces) {
      // The node's present stretch becomes the first piece, then the new one links back to it. If
      // pieces_ held 7 entries, the old stretch goes to index 7, the new one to index 8 with
      // previous = 8, and n.data becomes 8.
      pieces_.push_back({last, 0});
      n.tag = Node::kTextMark | Node::kPieces;
      n.data = static_cast<uint32_t>(pieces_.size() - 1);
    }
    pieces_.push_back({s, n.data + 1});
    n.data = static_cast<uint32_t>(pieces_.size() - 1);
    return;
  }
  insert(parent, createText(s), before);
}

void Tree::addAttributes(uint32_t element, std::span<const Attribute> attrs) {
  if (attrs.empty()) return;
  // Stays valid throughout, as nothing here adds nodes.
  uint32_t& data = nodes_[element].data;
  // Taken before the append, so it is the index of the first new attribute.
  const uint32_t end = static_cast<uint32_t>(attrs_.size());
  const uint32_t added = static_cast<uint32_t>(attrs.size());
  attrs_.append(attrs.data(), attrs.size());
  if (data == Node::kNoAttributes) {
    if (added <= runLimit_) {
      attrs_[end].run = added;
      data = end;
      return;
    }
    const uint32_t fresh = static_cast<uint32_t>(stretches_.size());
    stretches_.push_back({end, added, UINT32_MAX, fresh, added});
    data = fresh | AttrRange::kChained;
    return;
  }
  if (!(data & AttrRange::kChained)) {
    // A plain range: extended in place when it ends where the new ones begin, no clone shares
    // it and its first attribute can still count it; else it becomes a chain.
    const uint32_t count = attrs_[data].run;
    if (data + count == end && sharedEnd_ != end && count + added <= runLimit_) {
      attrs_[data].run = count + added;
      return;
    }
    const uint32_t head = static_cast<uint32_t>(stretches_.size());
    // The existing range becomes the head of a chain without moving. For 3 attributes at 10 and 2
    // more added at 20, the head is {10, 3}, its total grows to 5 and a stretch {20, 2} follows.
    stretches_.push_back({data, count, UINT32_MAX, head, count});
    data = head | AttrRange::kChained;
  }
  // A chain: its last stretch grows when it ends where the new ones begin and no clone
  // shares it, else a new stretch follows it.
  AttrStretch& head = stretches_[data & ~AttrRange::kChained];
  const uint32_t last = head.last;
  head.total += added;
  if (stretches_[last].first + stretches_[last].count == end && sharedEnd_ != end) {
    stretches_[last].count += added;
    return;
  }
  const uint32_t fresh = static_cast<uint32_t>(stretches_.size());
  // This append may move the stretches, so `head` is not used after it; the index in `last` was
  // copied out earlier. The total is 0 because it is read only from a chain's head.
  stretches_.push_back({end, added, UINT32_MAX, fresh, 0});
  stretches_[last].next = fresh;
  stretches_[data & ~AttrRange::kChained].last = fresh;
}

void Tree::moveChildren(uint32_t from, uint32_t to) {
  for (uint32_t child = nodes_[from].firstChild; child != kNoNode;) {
    // Read first, because detach clears the link.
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
  // Children are pushed last to first, so they are popped in document order. The document node
  // itself gets no line.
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
        const Doctype& d = doctypes_[n.data];
        out += "<!DOCTYPE ";
        appendUtf8(out, text(d.name));
        // One identifier is enough to print both; the absent one shows as empty quotes.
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
        // The namespace prefix is part of the sort key. UTF-16 order differs from byte order:
        // U+10000 starts with the unit D800 and sorts before U+FF5E, though its UTF-8 bytes sort
        // after.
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
    // Pushed after the ordinary children, so the contents are popped first and land right below
    // the "content" line. That line is one level deeper than the element, hence depth + 2; the
    // fragment node has no line of its own.
    if (n.hasContents) {
      for (uint32_t c = lastChild(f.node + 1); c != kNoNode; c = prevSibling(c)) {
        pending.push_back({c, f.depth + 2});
      }
    }
  }
  return out;
}

}  // namespace vexlor::html
