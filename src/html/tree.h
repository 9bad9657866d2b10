// The compact document tree the parser builds: nodes in one arena linked by index, texts as
// views into the page text wherever parsing did not change them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"
#include "html/tags.h"

namespace vexlor::html {

constexpr uint32_t kNoNode = UINT32_MAX;

enum class NodeType : uint8_t { kDocument, kFragment, kDoctype, kElement, kText, kComment };
enum class Namespace : uint8_t { kHtml, kSvg, kMathMl };
enum class AttrNamespace : uint8_t { kNone, kXLink, kXml, kXmlns };

// A stretch of text in the tree's storage: the page text, or (offset with the high bit set)
// the tree's own buffer of changed texts; both in UTF-8 bytes.
struct Str {
  uint32_t offset = 0;
  uint32_t length = 0;
  static constexpr uint32_t kOwnBuffer = 0x80000000u;
};

struct Attribute {
  Str name;  // local name; lower case unless a foreign name adjustment applied
  Str value;
  AttrNamespace ns = AttrNamespace::kNone;
  // In the tree's attribute array, on the first attribute of an element's plain range: the
  // range's length (Node::data points at that attribute). Kept in the bytes the struct would
  // pad anyway.
  uint32_t run : 24 = 0;
  static constexpr uint32_t kRunLimit = (1u << 24) - 1;
};
static_assert(sizeof(Attribute) == 20);

struct Doctype {
  Str name, publicId, systemId;
  bool hasPublic = false, hasSystem = false;
};

// An element's attributes: [first, first + count) of the attribute array, or (first with the
// high bit set) count attributes in a chain of stretches whose first is the tree's stretch
// number first (see Tree::addAttributes).
struct AttrRange {
  uint32_t first, count;
  static constexpr uint32_t kChained = 0x80000000u;
};

// A stretch of the attribute array, and the one after it in its element's chain.
struct AttrStretch {
  uint32_t first, count;
  uint32_t next;   // UINT32_MAX: the last
  uint32_t last;   // the first stretch of a chain: the chain's last stretch
  uint32_t total;  // the first stretch of a chain: the chain's attributes
};

// The attributes of one element, in the order they were added.
class AttributeList {
 public:
  class iterator {
   public:
    using value_type = Attribute;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Attribute* attrs, const AttrStretch* stretches, uint32_t at, uint32_t end,
             uint32_t next)
        : attrs_(attrs), stretches_(stretches), at_(at), end_(end), next_(next) {
      skipEmpty();
    }
    const Attribute& operator*() const { return attrs_[at_]; }
    const Attribute* operator->() const { return attrs_ + at_; }
    iterator& operator++() {
      ++at_;
      skipEmpty();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_ && next_ == o.next_; }

   private:
    void skipEmpty() {
      while (at_ == end_ && next_ != UINT32_MAX) {
        const AttrStretch& s = stretches_[next_];
        at_ = s.first;
        end_ = s.first + s.count;
        next_ = s.next;
      }
    }
    const Attribute* attrs_ = nullptr;
    const AttrStretch* stretches_ = nullptr;
    uint32_t at_ = 0, end_ = 0, next_ = UINT32_MAX;
  };

  AttributeList(const Attribute* attrs, const AttrStretch* stretches, AttrRange range);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  iterator begin() const;
  iterator end() const;
  // By position: constant time but for the html and body elements' chains.
  const Attribute& operator[](size_t i) const;
  const Attribute& back() const { return (*this)[count_ - 1]; }

 private:
  const Attribute* attrs_;
  const AttrStretch* stretches_;
  uint32_t first_, count_;  // a plain range, or the first stretch when chained
  bool chained_;
};

// Every node of the page has one, so it is kept small (24 bytes): a parent reaches its last
// child through its first child's `previous` link, type, namespace and tag (or a text's length)
// share a word, and one more word says where the node's text or attributes are.
struct Node {
  uint32_t parent = kNoNode, firstChild = kNoNode;
  // The sibling before this one, and for a first child its parent's last child (itself when
  // it is the only one); kNoNode while detached. Tree::prevSibling and Tree::lastChild read it.
  uint32_t previous = kNoNode;
  uint32_t nextSibling = kNoNode;
  NodeType type : 3 = NodeType::kElement;
  Namespace ns : 2 = Namespace::kHtml;
  // Elements: a template's contents, the fragment node created right after it.
  bool hasContents : 1 = false;
  // Elements: the lower-case tag name's id (below TagTable::kIdLimit). Texts and comments:
  // kTextMark plus the data's length, which no tag id equals; a text that grew by stretches
  // that do not adjoin (text around a character reference), or whose length does not fit,
  // has kTextMark | kPieces and keeps its stretches in the tree's piece list.
  uint32_t tag : 26 = Tag::kNone;
  // Texts and comments: the data's offset (as Str::offset), or with kPieces the index of the
  // last stretch in the piece list, each piece linking to the one before it. Elements: the
  // index of the first attribute in the attribute array (that attribute's `run` holds the
  // count), kNoAttributes, or with AttrRange::kChained a chain of stretches. Doctypes: the
  // index in the doctype table.
  uint32_t data = 0;
  static constexpr uint32_t kTextMark = 1u << 25;
  static constexpr uint32_t kPieces = kTextMark - 1;
  static constexpr uint32_t kNoAttributes = UINT32_MAX;
};
static_assert(sizeof(Node) == 24 && TagTable::kIdLimit == Node::kTextMark);

class Tree {
 public:
  // `page` is the preprocessed page text in UTF-8; views into it stay valid only while it
  // lives. Texts are UTF-8 (views into the page or the tree's buffer).
  explicit Tree(std::string_view page);
  // Takes ownership of a preprocessed page text.
  explicit Tree(ByteBuffer&& page);
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;

  static constexpr uint32_t kDocument = 0;

  const Node& node(uint32_t id) const { return nodes_[id]; }
  uint32_t lastChild(uint32_t id) const {
    const uint32_t first = nodes_[id].firstChild;
    return first == kNoNode ? kNoNode : nodes_[first].previous;
  }
  uint32_t prevSibling(uint32_t id) const {
    const Node& n = nodes_[id];
    return n.parent == kNoNode || nodes_[n.parent].firstChild == id ? kNoNode : n.previous;
  }
  size_t nodeCount() const { return nodes_.size(); }
  std::string_view text(Str s) const;
  // The data of a text or comment node held in one stretch (not joined from pieces); an empty
  // stretch for one that is.
  Str textStretch(uint32_t id) const;
  // The data of a text or comment node.
  std::string nodeText(uint32_t id) const;
  void appendNodeText(uint32_t id, std::string& out) const;
  size_t nodeTextLength(uint32_t id) const;
  AttributeList attributes(uint32_t element) const;
  uint32_t attributeCount(uint32_t element) const {
    const uint32_t data = nodes_[element].data;
    if (data == Node::kNoAttributes) return 0;
    if (data & AttrRange::kChained) return stretches_[data & ~AttrRange::kChained].total;
    return attrs_[data].run;
  }
  const Doctype& doctype(uint32_t id) const { return doctypes_[nodes_[id].data]; }
  // The template contents of an element, or kNoNode.
  uint32_t contents(uint32_t element) const {
    return nodes_[element].hasContents ? element + 1 : kNoNode;
  }
  // The element's name as a document shows it ("foreignObject" for that SVG element).
  std::string_view elementName(uint32_t element) const;
  std::string_view tagName(uint32_t tag) const { return tags_.name(tag); }
  std::string_view page() const { return page_; }

  // Building. Appended texts land in the tree's own buffer.
  TagTable& tags() { return tags_; }
  Str store(std::string_view s);
  Str storeAscii(std::string_view s);
  // With `withContents`, also the element's template contents (an empty fragment).
  uint32_t createElement(Namespace ns, uint32_t tag, std::span<const Attribute> attrs,
                         bool withContents = false);
  // A new element with the tag, namespace and attributes of `element`; the attributes are
  // shared, not copied, so a clone costs the same whatever their number.
  uint32_t cloneElement(uint32_t element);
  uint32_t createText(Str text);
  uint32_t createComment(Str text);
  uint32_t createDoctype(const Doctype& d);
  // Inserts `child` (detached) into `parent` before `before`, or last when before is kNoNode.
  void insert(uint32_t parent, uint32_t child, uint32_t before);
  void detach(uint32_t child);
  // Appends text at the given place, joining it to a text node directly before that place.
  void insertText(uint32_t parent, uint32_t before, Str s);
  // Adds attributes to an element (the parser adds only to html and body, never cloned); the
  // caller has filtered out names the element already has. Time linear in the attributes
  // added: they go at the end of the attribute array, extending the element's last stretch
  // when that ends there and no clone shares it, else as a new stretch of its chain; what
  // the element holds is never copied.
  void addAttributes(uint32_t element, std::span<const Attribute> attrs);
  void moveChildren(uint32_t from, uint32_t to);
  // The node array faults in its fresh memory as it grows (PodVector::prefaultOnGrowth): for a
  // page whose parse already kept thousands of elements open.
  void prefaultNodesOnGrowth() { nodes_.prefaultOnGrowth(); }
  // From these an element's attribute count and a text's length move out of the node and its
  // first attribute into the stretch and piece lists; the tests lower them (to at least 1)
  // so that those paths run on small pages.
  void lowerInlineLimits(uint32_t attributeCount, uint32_t textLength) {
    runLimit_ = attributeCount;
    textLimit_ = textLength;
  }

  // The tree as html5lib's tree-construction data writes it, one "| " line per node, in UTF-8.
  std::string dump() const;

 private:
  // Moving the tree leaves the owned page's bytes where they are, so page_ and every view into
  // it stay valid.
  ByteBuffer ownedPage_;
  std::string_view page_;
  std::string buffer_;
  // The stretches of text nodes that grew by stretches that do not adjoin, so that text is
  // joined by reference, never copied.
  struct TextPiece {
    Str text;
    uint32_t previous = 0;  // the piece before it plus one, or 0 for the node's first stretch
  };
  // The arrays that grow with the page grow as it fills them, in place where they can (see
  // PodVector), never reserved from a guess.
  PodVector<TextPiece> pieces_;
  PodVector<Node> nodes_;
  PodVector<Attribute> attrs_;
  std::vector<AttrStretch> stretches_;  // of the elements that gained attributes
  uint32_t sharedEnd_ = 0;              // the largest end of an attribute range a clone shares
  std::vector<Doctype> doctypes_;
  TagTable tags_;
  uint32_t runLimit_ = Attribute::kRunLimit;  // the most a first attribute's run counts
  uint32_t textLimit_ = Node::kPieces;        // texts this long and longer go in pieces

  uint32_t addNode(NodeType type);
  // An element's attributes as a range, plain or chained.
  AttrRange rangeOf(uint32_t element) const;
  // Sets a text or comment node's data, in the node or (when too long) as its one piece.
  void setText(Node& n, Str text);
  // Raises std::bad_alloc when `added` more bytes after `used` would leave 31-bit offsets.
  static void checkRoom(size_t used, size_t added);
};

}  // namespace vexlor::html
