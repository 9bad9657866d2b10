// The real document: the written text is parsed by vexlor's own HTML5 parser (src/html/) as a
// browser with scripting disabled would parse it, and one walk over the tree collects the
// title and every collection. The parser builds its tree in linear time on every input and
// keeps it in one arena, so neither deep nor wide pages need guards here; the walk is
// iterative all the same, as pages nest hundreds of thousands of levels deep.
#include "document/html_document.h"

#include <new>
#include <optional>
#include <utility>

#include "base/failure_messages.h"
#include "base/text.h"
#include "html/parser.h"

namespace vexlor {

static_assert(uint64_t{kMaxPageLength} < html::Str::kOwnBuffer,
              "a page of the longest length must leave every page offset in 31 bits");

namespace {

using html::kNoNode;
using html::Namespace;
using html::NodeType;
namespace Tag = html::Tag;

enum Collection { kImages, kScripts, kEmbeds, kApplets, kLinks, kForms, kCollectionCount };

// What one parse leaves behind: the page text, the tree whose texts point into it, and the
// walk's findings. Collections and elements handed out share it, so it lives as long as any
// of them, even after the document has let go of it.
struct ParsedPage {
  std::optional<html::Tree> tree;  // owns the page text
  std::u16string title;
  std::optional<std::u16string> baseHref;
  std::vector<uint32_t> collections[kCollectionCount];
  size_t styleSheets = 0;
};

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

const html::Attribute* findAttribute(const html::Tree& tree, uint32_t element,
                                     std::string_view name) {
  for (const html::Attribute& a : tree.attributes(element)) {
    if (a.ns == html::AttrNamespace::kNone && equalsIgnoringAsciiCase(tree.text(a.name), name)) {
      return &a;
    }
  }
  return nullptr;
}

// Whether the rel value holds the token "stylesheet" (tokens split at ASCII blanks).
bool relNamesStyleSheet(std::string_view rel) {
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && isAsciiBlank(rel[i])) ++i;
    size_t end = i;
    while (end < rel.size() && !isAsciiBlank(rel[end])) ++end;
    if (equalsIgnoringAsciiCase(rel.substr(i, end - i), "stylesheet")) return true;
    i = end;
  }
  return false;
}

// The text of the title element: its text children, joined as written.
std::u16string titleText(const html::Tree& tree, uint32_t title) {
  std::string text;
  for (uint32_t c = tree.node(title).firstChild; c != kNoNode; c = tree.node(c).nextSibling) {
    if (tree.node(c).type == NodeType::kText) tree.appendNodeText(c, text);
  }
  return utf8ToUtf16(text);
}

void noteElement(ParsedPage& page, uint32_t element, bool& titleFound) {
  const html::Tree& tree = *page.tree;
  const html::Node& n = tree.node(element);
  if (n.ns == Namespace::kSvg) {
    // An SVG style element gives the document a style sheet as an HTML one does.
    if (n.tag == Tag::kStyle) ++page.styleSheets;
    return;
  }
  if (n.ns != Namespace::kHtml) return;
  switch (n.tag) {
    case Tag::kTitle:
      if (!titleFound) {
        page.title = titleText(tree, element);
        titleFound = true;
      }
      break;
    case Tag::kBase:
      if (!page.baseHref) {
        if (const html::Attribute* href = findAttribute(tree, element, "href")) {
          page.baseHref = utf8ToUtf16(tree.text(href->value));
        }
      }
      break;
    case Tag::kImg:  // an <image> start tag has become img already
      page.collections[kImages].push_back(element);
      break;
    case Tag::kScript:
      page.collections[kScripts].push_back(element);
      break;
    case Tag::kEmbed:
      page.collections[kEmbeds].push_back(element);
      break;
    case Tag::kApplet:
    case Tag::kObject:
      page.collections[kApplets].push_back(element);
      break;
    case Tag::kA:
    case Tag::kArea:
      if (findAttribute(tree, element, "href") != nullptr) {
        page.collections[kLinks].push_back(element);
      }
      break;
    case Tag::kForm:
      page.collections[kForms].push_back(element);
      break;
    case Tag::kStyle:
      ++page.styleSheets;
      break;
    case Tag::kLink: {
      const html::Attribute* rel = findAttribute(tree, element, "rel");
      if (rel != nullptr && relNamesStyleSheet(tree.text(rel->value))) ++page.styleSheets;
      break;
    }
    default:
      break;
  }
}

// One walk in tree order without recursion, whatever the depth. A template's contents are
// not part of the document and are not entered (the tree keeps them apart).
void collect(ParsedPage& page) {
  const html::Tree& tree = *page.tree;
  bool titleFound = false;
  uint32_t node = tree.node(html::Tree::kDocument).firstChild;
  while (node != kNoNode) {
    const html::Node& n = tree.node(node);
    if (n.type == NodeType::kElement) noteElement(page, node, titleFound);
    if (n.firstChild != kNoNode) {
      node = n.firstChild;
      continue;
    }
    while (node != kNoNode && tree.node(node).nextSibling == kNoNode) {
      node = tree.node(node).parent;
      if (node == html::Tree::kDocument) node = kNoNode;
    }
    if (node != kNoNode) node = tree.node(node).nextSibling;
  }
}

int32_t countOf(size_t size) {
  // A page cannot hold more elements than characters, and pages stay far below 2^31 of them;
  // the clamp only keeps the conversion defined.
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

class Element : public IHTMLElement {
 public:
  Element(std::shared_ptr<const ParsedPage> page, uint32_t element)
      : page_(std::move(page)), element_(element) {}

  OleVariant getAttribute(const std::u16string& name, int32_t /*flags*/) override {
    // A name with an unpaired surrogate, which no name in the tree holds, matches nothing.
    const std::string wanted = utf16ToUtf8(name);
    const html::Attribute* attribute =
        utf8ToUtf16(wanted) == name ? findAttribute(*page_->tree, element_, wanted) : nullptr;
    if (attribute == nullptr) return OleVariant::string({});
    return OleVariant::string(utf8ToUtf16(page_->tree->text(attribute->value)));
  }

 private:
  std::shared_ptr<const ParsedPage> page_;
  uint32_t element_;
};

class ElementCollection : public IHTMLElementCollection {
 public:
  ElementCollection(std::shared_ptr<const ParsedPage> page, const std::vector<uint32_t>* elements)
      : page_(std::move(page)), elements_(elements) {}

  int32_t get_length() override { return elements_ == nullptr ? 0 : countOf(elements_->size()); }

  // Like the platform's collection, an index outside the collection gives no element rather
  // than a failure.
  std::shared_ptr<IDispatch> item(int32_t index) override {
    if (index < 0 || index >= get_length()) return nullptr;
    return std::make_shared<Element>(page_, (*elements_)[static_cast<size_t>(index)]);
  }

 private:
  std::shared_ptr<const ParsedPage> page_;
  const std::vector<uint32_t>* elements_;
};

class StyleSheetsCollection : public IHTMLStyleSheetsCollection {
 public:
  explicit StyleSheetsCollection(size_t count) : count_(countOf(count)) {}
  int32_t get_length() override { return count_; }

 private:
  int32_t count_;
};

class HtmlDocument : public IHTMLDocument2 {
 public:
  // Each element of the array is written in turn: a text as it is, a number as its decimal
  // text; an empty or null one writes nothing. Text written after `close` starts a new page, as
  // a document that is written again does. The text is kept until close, which parses it; the
  // first text written takes the array's own string, so a page is never copied on its way in.
  void write(std::vector<OleVariant> psarray) override {
    try {
      if (closed_) {
        page_.reset();
        closed_ = false;
      }
      for (OleVariant& value : psarray) {
        if (value.kind == OleVariant::Kind::kUtf8) {
          if (pending_.empty() && value.utf8Bytes.use_count() == 1) {
            pending_ = std::move(*value.utf8Bytes);
          } else {
            append(value.utf8View());
          }
        } else if (value.kind == OleVariant::Kind::kString) {
          // Converting replaces every unpaired surrogate with U+FFFD.
          append(utf16ToUtf8(value.text));
        } else if (value.kind == OleVariant::Kind::kInteger) {
          append(std::to_string(value.integer));
        }
      }
    } catch (const std::bad_alloc&) {
      raise(FailureText::kDocumentOutOfMemory);
    }
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    try {
      ByteBuffer text = std::move(pending_);
      pending_ = ByteBuffer();
      auto page = std::make_shared<ParsedPage>();
      page->tree.emplace(html::parseDocument(std::move(text)));
      collect(*page);
      page_ = std::move(page);
    } catch (const std::bad_alloc&) {
      // A page whose tree does not fit fails alone: the document stays empty and usable.
      pending_ = ByteBuffer();
      raise(FailureText::kOutOfMemory);
    }
  }

  std::u16string get_title() override { return page_ ? page_->title : std::u16string(); }
  std::shared_ptr<IHTMLElementCollection> get_images() override { return collection(kImages); }
  std::shared_ptr<IHTMLElementCollection> get_scripts() override { return collection(kScripts); }
  std::shared_ptr<IHTMLElementCollection> get_embeds() override { return collection(kEmbeds); }
  std::shared_ptr<IHTMLElementCollection> get_applets() override { return collection(kApplets); }
  // The plugins collection of a document is its embed elements.
  std::shared_ptr<IHTMLElementCollection> get_plugins() override { return collection(kEmbeds); }
  std::shared_ptr<IHTMLElementCollection> get_links() override { return collection(kLinks); }
  std::shared_ptr<IHTMLElementCollection> get_forms() override { return collection(kForms); }
  std::shared_ptr<IHTMLStyleSheetsCollection> get_styleSheets() override {
    return std::make_shared<StyleSheetsCollection>(page_ ? page_->styleSheets : 0);
  }
  std::optional<std::u16string> get_baseHref() override {
    return page_ ? page_->baseHref : std::nullopt;
  }

  // Lets go of the parsed tree; collections handed out before keep it until they are released.
  void clear() override {
    page_.reset();
    pending_ = ByteBuffer();
  }

 private:
  std::shared_ptr<IHTMLElementCollection> collection(Collection which) {
    if (!page_) return std::make_shared<ElementCollection>(nullptr, nullptr);
    return std::make_shared<ElementCollection>(page_, &page_->collections[which]);
  }

  void append(std::string_view text) { pending_.append(text.data(), text.size()); }

  ByteBuffer pending_;  // written since the last close, in UTF-8
  bool closed_ = false;
  std::shared_ptr<const ParsedPage> page_;  // the last closed page; empty before and after
};

}  // namespace

std::shared_ptr<IHTMLDocument2> createHtmlDocument() { return std::make_shared<HtmlDocument>(); }

}  // namespace vexlor
