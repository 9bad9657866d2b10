// The walk is iterative, as pages nest hundreds of thousands of levels deep; the parser builds
// its tree in linear time on every input and keeps it in one arena, so neither deep nor wide
// pages need guards here.
#include "report/page_summary.h"

#include <new>
#include <utility>

#include "base/failure_messages.h"
#include "base/page_limit.h"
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

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

AttributeValue attributeValue(const html::Tree& tree, uint32_t element, std::string_view name) {
  for (const html::Attribute& a : tree.attributes(element)) {
    if (a.ns == html::AttrNamespace::kNone && equalsIgnoringAsciiCase(tree.text(a.name), name)) {
      return tree.text(a.value);
    }
  }
  return std::nullopt;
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

class Walk {
 public:
  explicit Walk(PageSummary& page) : page_(page), tree_(*page.tree) {}

  // Tree order, without recursion. A template's contents are not part of the document and
  // are not entered (the tree keeps them apart).
  void run() {
    uint32_t node = tree_.node(html::Tree::kDocument).firstChild;
    while (node != kNoNode) {
      const html::Node& n = tree_.node(node);
      if (n.type == NodeType::kElement) note(node, n);
      if (n.firstChild != kNoNode) {
        node = n.firstChild;
        continue;
      }
      while (node != kNoNode && tree_.node(node).nextSibling == kNoNode) {
        node = tree_.node(node).parent;
        if (node == html::Tree::kDocument) node = kNoNode;
      }
      if (node != kNoNode) node = tree_.node(node).nextSibling;
    }
  }

 private:
  void note(uint32_t element, const html::Node& n) {
    if (n.ns == Namespace::kSvg) {
      // An SVG style element gives the document a style sheet as an HTML one does.
      if (n.tag == Tag::kStyle) page_.styleSheetHrefs.emplace_back();
      return;
    }
    if (n.ns != Namespace::kHtml) return;
    switch (n.tag) {
      case Tag::kTitle:
        if (!titleFound_) {
          titleFound_ = true;
          for (uint32_t c = n.firstChild; c != kNoNode; c = tree_.node(c).nextSibling) {
            if (tree_.node(c).type == NodeType::kText) tree_.appendNodeText(c, page_.title);
          }
        }
        break;
      case Tag::kBase:
        if (!page_.baseHref) page_.baseHref = attributeValue(tree_, element, "href");
        break;
      case Tag::kImg:  // an <image> start tag has become img already
        page_.images.push_back(attributeValue(tree_, element, "src"));
        break;
      case Tag::kScript:
        page_.scripts.push_back(attributeValue(tree_, element, "src"));
        break;
      case Tag::kEmbed:
        page_.embeds.push_back(attributeValue(tree_, element, "src"));
        break;
      case Tag::kApplet:
      case Tag::kObject:
        page_.applets.push_back(attributeValue(tree_, element, "src"));
        break;
      case Tag::kA:
      case Tag::kArea:
        if (const AttributeValue href = attributeValue(tree_, element, "href")) {
          page_.linkHrefs.push_back(*href);
        }
        break;
      case Tag::kForm:
        page_.formActions.push_back(attributeValue(tree_, element, "action"));
        break;
      case Tag::kStyle:
        page_.styleSheetHrefs.emplace_back();
        break;
      case Tag::kLink: {
        const AttributeValue rel = attributeValue(tree_, element, "rel");
        if (rel && relNamesStyleSheet(*rel)) {
          page_.styleSheetHrefs.push_back(attributeValue(tree_, element, "href"));
        }
        break;
      }
      default:
        break;
    }
  }

  PageSummary& page_;
  const html::Tree& tree_;
  bool titleFound_ = false;
};

}  // namespace

const std::vector<AttributeValue>& PageSummary::sources(SrcCollection collection) const {
  switch (collection) {
    case SrcCollection::kImages:
      return images;
    case SrcCollection::kScripts:
      return scripts;
    case SrcCollection::kApplets:
      return applets;
    case SrcCollection::kEmbeds:
    case SrcCollection::kPlugins:  // a document's plugins are its embed elements
      break;
  }
  return embeds;
}

PageSummary summarizePage(ByteBuffer&& page) {
  try {
    PageSummary summary;
    summary.tree = std::make_shared<const html::Tree>(html::parseDocument(std::move(page)));
    Walk(summary).run();
    return summary;
  } catch (const std::bad_alloc&) {
    raise(FailureText::kOutOfMemory);
  }
}

}  // namespace vexlor
