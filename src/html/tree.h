// The compact document tree the parser builds: nodes in one arena linked by index, texts as
// views into the page text wherever parsing did not change them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/tags.h"

namespace vexlor::html {

constexpr uint32_t kNoNode = UINT32_MAX;

enum class NodeType : uint8_t { Document, Fragment, Doctype, Element, Text, Comment };
enum class Namespace : uint8_t { Html, Svg, MathMl };
enum class AttrNamespace : uint8_t { None, XLink, Xml, Xmlns };

// A stretch of text in the tree's storage: the page text, or (offset with the high bit set)
// the tree's own buffer of changed texts.
struct Str {
  uint32_t offset = 0;
  uint32_t length = 0;
  static constexpr uint32_t kOwnBuffer = 0x80000000u;
};

struct Attribute {
  Str name;  // local name; lower case unless a foreign name adjustment applied
  Str value;
  AttrNamespace ns = AttrNamespace::None;
};

struct Doctype {
  Str name, public_id, system_id;
  bool has_public = false, has_system = false;
};

struct Node {
  uint32_t parent = kNoNode, first_child = kNoNode, last_child = kNoNode;
  uint32_t prev_sibling = kNoNode, next_sibling = kNoNode;
  NodeType type = NodeType::Element;
  Namespace ns = Namespace::Html;
  // Elements: the lower-case tag name's id; the template contents fragment (or kNoNode).
  uint32_t tag = Tag::kNone;
  uint32_t contents = kNoNode;
  // Elements: attributes [first_attr, first_attr + attr_count). Doctypes: first_attr indexes
  // the doctype table.
  uint32_t first_attr = 0, attr_count = 0;
  // Texts and comments: the data, or (owned_text != 0) owned_texts[owned_text - 1].
  Str text;
  uint32_t owned_text = 0;
};

class Tree {
 public:
  // `page` is the preprocessed page text; views into it stay valid only while it lives.
  explicit Tree(std::u16string_view page);
  // Takes ownership of a page text the preprocessing had to change.
  explicit Tree(std::u16string&& page);
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;

  static constexpr uint32_t kDocument = 0;

  const Node& node(uint32_t id) const { return nodes_[id]; }
  size_t nodeCount() const { return nodes_.size(); }
  size_t nodeCapacity() const { return nodes_.capacity(); }
  std::u16string_view text(Str s) const;
  // The data of a text or comment node.
  std::u16string_view nodeText(uint32_t id) const;
  std::span<const Attribute> attributes(uint32_t element) const;
  const Doctype& doctype(uint32_t id) const { return doctypes_[nodes_[id].first_attr]; }
  // The element's name as a document shows it ("foreignObject" for that SVG element).
  std::u16string_view elementName(uint32_t element) const;
  std::u16string_view tagName(uint32_t tag) const { return tags_.name(tag); }
  std::u16string_view page() const { return page_; }

  // Building. Appended texts land in the tree's own buffer.
  TagTable& tags() { return tags_; }
  Str store(std::u16string_view s);
  Str storeAscii(std::string_view s);
  // Appends `more` to the stored text `s`, moving `s` to the end of the buffer first unless it
  // is already there. `more` may be a text of the buffer itself.
  void appendStored(Str& s, std::u16string_view more);
  uint32_t createElement(Namespace ns, uint32_t tag, std::span<const Attribute> attrs);
  uint32_t createText(Str text);
  uint32_t createComment(Str text);
  uint32_t createDoctype(const Doctype& d);
  // Template contents of a new template element.
  uint32_t createFragment();
  void setContents(uint32_t element, uint32_t fragment) { nodes_[element].contents = fragment; }
  // Inserts `child` (detached) into `parent` before `before`, or last when before is kNoNode.
  void insert(uint32_t parent, uint32_t child, uint32_t before);
  void detach(uint32_t child);
  // Appends text at the given place, joining it to a text node directly before that place.
  void insertText(uint32_t parent, uint32_t before, Str s);
  // Adds attributes to an element whose attribute range may not be last; the caller has
  // filtered out names the element already has.
  void addAttributes(uint32_t element, std::span<const Attribute> attrs);
  void moveChildren(uint32_t from, uint32_t to);

  // The tree as html5lib's tree-construction data writes it, one "| " line per node, in UTF-8.
  std::string dump() const;

 private:
  std::u16string owned_page_;
  std::u16string_view page_;
  std::u16string buffer_;
  std::vector<std::u16string> owned_texts_;
  std::vector<Node> nodes_;
  std::vector<Attribute> attrs_;
  std::vector<Doctype> doctypes_;
  TagTable tags_;

  uint32_t addNode(NodeType type);
  void reserveNodes();  // once page_ is set
};

}  // namespace vexlor::html
