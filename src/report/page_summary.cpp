// The walk is iterative, as pages nest hundreds of thousands of levels deep; the parser builds
// its tree in linear time on every input and keeps it in one arena, so neither deep nor wide
// pages need guards here.
#include "report/page_summary.h"

#include <array>
#include <new>
#include <utility>

#include "base/failure_messages.h"
#include "base/page_limit.h"
#include "base/text.h"
#include "html/parser.h"
#include "report/srcset.h"

namespace vexlor {

static_assert(uint64_t{kMaxPageLength} < html::Str::kOwnBuffer,
              "a page of the longest length must leave every page offset in 31 bits");

namespace {

using html::kNoNode;
using html::Namespace;
using html::NodeType;
namespace Tag = html::Tag;

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first attribute that matches wins. A present but empty attribute gives an empty view, and
// only a missing one gives none, which callers rely on to tell the two apart. The view points into
// the tree's text, so it must not outlive the tree.
AttributeValue attributeValue(const html::Tree& tree, uint32_t element, std::string_view name,
                              html::AttrNamespace ns = html::AttrNamespace::kNone) {
  for (const html::Attribute& a : tree.attributes(element)) {
    if (a.ns == ns && equalsIgnoringAsciiCase(tree.text(a.name), name)) {
      return tree.text(a.value);
    }
  }
  return std::nullopt;
}

// The values of two attributes of the element, found in one pass over its attributes.
std::array<AttributeValue, 2> attributeValues(const html::Tree& tree, uint32_t element,
                                              std::string_view first, std::string_view second) {
  std::array<AttributeValue, 2> values;
  for (const html::Attribute& a : tree.attributes(element)) {
    if (a.ns != html::AttrNamespace::kNone) continue;
    const std::string_view name = tree.text(a.name);
    // The tests for an unset value keep the first match of each name, as attributeValue does, so
    // both ways of reading an element agree.
    if (!values[0] && equalsIgnoringAsciiCase(name, first)) {
      values[0] = tree.text(a.value);
    } else if (!values[1] && equalsIgnoringAsciiCase(name, second)) {
      values[1] = tree.text(a.value);
    }
  }
  return values;
}

// Whether the rel value holds one of the tokens (split at ASCII blanks, compared without
// regard to ASCII case).
template <size_t N>
bool relHoldsAny(std::string_view rel, const std::array<std::string_view, N>& tokens) {
  // For "alternate  StyleSheet" the first round takes the token at 0 to 9, the second skips two
  // blanks and takes 11 to 21, which equals "stylesheet" without regard to case.
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && isAsciiBlank(rel[i])) ++i;
    size_t end = i;
    while (end < rel.size() && !isAsciiBlank(rel[end])) ++end;
    for (std::string_view token : tokens) {
      // Trailing blanks leave i and end both at the size: the token is then empty, matches
      // nothing, and the outer loop ends.
      if (end > i && equalsIgnoringAsciiCase(rel.substr(i, end - i), token)) return true;
    }
    i = end;
  }
  return false;
}

constexpr std::array<std::string_view, 1> kStyleSheetRel = {"stylesheet"};
constexpr std::array<std::string_view, 5> kResourceRels = {"stylesheet", "icon", "preload",
                                                           "modulepreload", "manifest"};

bool relNamesStyleSheet(std::string_view rel) { return relHoldsAny(rel, kStyleSheetRel); }

// Fills the page's lists in one pass. The tree is bound in the constructor, so page.tree must be
// set before a Walk is made, and page must outlive it.
class Walk {
 public:
  Walk(PageSummary& page, bool withResources)
      : page_(page), tree_(*page.tree), withResources_(withResources) {}

  // Tree order, without recursion. A template's contents are not part of the document and
  // are not entered (the tree keeps them apart).
  void run() {
    // The document node itself is never noted; a document without children gives kNoNode here and
    // the loop does not run.
    uint32_t node = tree_.node(html::Tree::kDocument).firstChild;
    while (node != kNoNode) {
      const html::Node& n = tree_.node(node);
      if (n.type == NodeType::kElement) note(node, n);
      if (n.firstChild != kNoNode) {
        node = n.firstChild;
        continue;
      }
      // Climbs from a finished subtree to the nearest ancestor with a next sibling. From the text
      // in html > head > title it goes up to title, then to head, whose sibling body comes next.
      // The test for kNoNode comes first because that value must not be looked up as a node.
      while (node != kNoNode && tree_.node(node).nextSibling == kNoNode) {
        node = tree_.node(node).parent;
        // Reaching the document means that nothing is left, so the climb turns it into the value
        // that ends both loops.
        if (node == html::Tree::kDocument) node = kNoNode;
      }
      if (node != kNoNode) node = tree_.node(node).nextSibling;
    }
  }

 private:
  // A resource for the attribute, when the element has it.
  void addResource(uint32_t element, std::string_view elementName, std::string_view attribute) {
    addResource(attributeValue(tree_, element, attribute), elementName, attribute);
  }
  void addResource(const AttributeValue& value, std::string_view elementName,
                   std::string_view attribute) {
    // Tests presence, not content: an attribute with an empty value is still listed.
    if (value && withResources_) {
      page_.resources.push_back({elementName, attribute, std::nullopt, *value});
    }
  }

  // The element's SRC value, kept for its collection and listed as a resource that says which
  // item of the collection it repeats.
  void addSource(SrcCollection collection, uint32_t element, std::string_view elementName) {
    addSource(collection, attributeValue(tree_, element, "src"), elementName);
  }
  void addSource(SrcCollection collection, const AttributeValue& src,
                 std::string_view elementName) {
    std::vector<AttributeValue>& values = sourcesOf(collection);
    if (src && withResources_) {
      // The size before the push below is the index this value is about to get: with two images
      // stored, the third is listed with source 2. Pushing first would make every index one too
      // high.
      page_.resources.push_back({elementName, "src", std::nullopt, *src, collection,
                                 static_cast<uint32_t>(values.size())});
    }
    // Pushed even when the element has no src, so the collection keeps one item per element; such
    // an item uses up an index that no resource names.
    values.push_back(src);
  }

  // Anything but scripts and embeds lands in images, so callers pass only kImages, kScripts or
  // kEmbeds; applets are pushed directly in note.
  std::vector<AttributeValue>& sourcesOf(SrcCollection collection) {
    switch (collection) {
      case SrcCollection::kScripts:
        return page_.scripts;
      case SrcCollection::kEmbeds:
        return page_.embeds;
      default:
        return page_.images;
    }
  }

  // A resource for each valid candidate of the element's srcset.
  void addSrcsetResources(uint32_t element, std::string_view elementName) {
    if (!withResources_) return;
    addSrcsetResources(attributeValue(tree_, element, "srcset"), elementName);
  }
  void addSrcsetResources(const AttributeValue& srcset, std::string_view elementName) {
    if (!withResources_ || !srcset) return;
    // One vector serves every srcset of the walk, so it has to be emptied first or the candidates
    // of earlier elements would be listed again.
    candidates_.clear();
    appendSrcsetUrls(*srcset, candidates_);
    for (std::string_view url : candidates_) {
      page_.resources.push_back({elementName, "srcset", std::nullopt, url});
    }
  }

  // SVG 2 fetches the href when an element has one, else its xlink:href.
  void addSvgHrefResource(uint32_t element, std::string_view elementName) {
    if (!withResources_) return;
    // An empty href still counts as present and keeps xlink:href from being listed.
    if (const AttributeValue href = attributeValue(tree_, element, "href")) {
      page_.resources.push_back({elementName, "href", std::nullopt, *href});
    } else if (const AttributeValue xlink =
                   attributeValue(tree_, element, "href", html::AttrNamespace::kXLink)) {
      page_.resources.push_back({elementName, "xlink:href", std::nullopt, *xlink});
    }
  }

  // An HTML element whose tag has no fixed id (picture, video, audio): its name.
  std::string_view htmlDynamicName(const html::Node& n) const {
    // The empty name given for every other element equals none of the names callers compare with,
    // so they need no check of their own.
    return n.ns == Namespace::kHtml && n.tag >= Tag::kFirstDynamic ? tree_.tagName(n.tag)
                                                                   : std::string_view();
  }

  // Called once per element in tree order, and each case pushes at once, so the order of calls
  // here is the order of the report's lists.
  void note(uint32_t element, const html::Node& n) {
    if (n.ns == Namespace::kSvg) {
      // An SVG style element gives the document a style sheet as an HTML one does.
      if (n.tag == Tag::kStyle) page_.styleSheetHrefs.emplace_back();
      if (n.tag == Tag::kImage) addSvgHrefResource(element, "image");
      if (n.tag >= Tag::kFirstDynamic && tree_.tagName(n.tag) == "use") {
        addSvgHrefResource(element, "use");
      }
      return;
    }
    // Tag ids are shared between namespaces, as kStyle in both branches shows, so without this
    // test a foreign element could be taken for the HTML one.
    if (n.ns != Namespace::kHtml) return;
    switch (n.tag) {
      case Tag::kTitle:
        // A flag rather than a test for an empty title: when the first title element is empty, a
        // second one must not supply the text.
        if (!titleFound_) {
          titleFound_ = true;
          for (uint32_t c = n.firstChild; c != kNoNode; c = tree_.node(c).nextSibling) {
            if (tree_.node(c).type == NodeType::kText) tree_.appendNodeText(c, page_.title);
          }
        }
        break;
      case Tag::kBase:
        // A base without href leaves this unset, so a later base can still give it; an empty href
        // sets it and ends the search.
        if (!page_.baseHref) page_.baseHref = attributeValue(tree_, element, "href");
        break;
      case Tag::kImg:  // an <image> start tag has become img already
        if (withResources_) {
          // Both values come from one pass over the attributes; src is added before the srcset
          // candidates to keep the documented order.
          const auto [src, srcset] = attributeValues(tree_, element, "src", "srcset");
          addSource(SrcCollection::kImages, src, "img");
          addSrcsetResources(srcset, "img");
        } else {
          addSource(SrcCollection::kImages, element, "img");
        }
        break;
      case Tag::kScript:
        addSource(SrcCollection::kScripts, element, "script");
        break;
      case Tag::kEmbed:
        addSource(SrcCollection::kEmbeds, element, "embed");
        break;
      case Tag::kApplet:
        page_.applets.push_back(attributeValue(tree_, element, "src"));
        break;
      case Tag::kObject:
        // An object adds its src to the applets, with or without one, while its data is listed
        // only as a resource and carries no collection index.
        page_.applets.push_back(attributeValue(tree_, element, "src"));
        addResource(element, "object", "data");
        break;
      case Tag::kSource: {
        const std::string_view parent = htmlDynamicName(tree_.node(n.parent));
        if (parent == "picture" || parent == "video" || parent == "audio") {
          addResource(element, "source", "src");
          addSrcsetResources(element, "source");
        }
        break;
      }
      case Tag::kIframe:
        addResource(element, "iframe", "src");
        break;
      case Tag::kFrame:
        addResource(element, "frame", "src");
        break;
      case Tag::kTrack:
        addResource(element, "track", "src");
        break;
      case Tag::kInput: {
        const AttributeValue type = attributeValue(tree_, element, "type");
        if (type && equalsIgnoringAsciiCase(*type, "image")) addResource(element, "input", "src");
        break;
      }
      case Tag::kA:
      case Tag::kArea:
        if (const AttributeValue href = attributeValue(tree_, element, "href")) {
          page_.linkHrefs.push_back(*href);
        }
        break;
      case Tag::kForm:
        // A form without action still gets an entry, unlike a link without href above, so the list
        // has one item per form.
        page_.formActions.push_back(attributeValue(tree_, element, "action"));
        break;
      case Tag::kStyle:
        page_.styleSheetHrefs.emplace_back();
        break;
      case Tag::kLink: {
        const AttributeValue rel = attributeValue(tree_, element, "rel");
        // The two tests are independent: a stylesheet link without href counts as a style sheet
        // but is no resource, and an icon link is the reverse.
        if (rel && relNamesStyleSheet(*rel)) {
          page_.styleSheetHrefs.push_back(attributeValue(tree_, element, "href"));
        }
        if (withResources_ && rel && relHoldsAny(*rel, kResourceRels)) {
          if (const AttributeValue href = attributeValue(tree_, element, "href")) {
            page_.resources.push_back({"link", "href", rel, *href});
          }
        }
        break;
      }
      default: {
        const std::string_view name = htmlDynamicName(n);
        if (name == "video") {
          addResource(element, "video", "src");
          addResource(element, "video", "poster");
        } else if (name == "audio") {
          addResource(element, "audio", "src");
        }
        break;
      }
    }
  }

  PageSummary& page_;
  const html::Tree& tree_;
  const bool withResources_;
  bool titleFound_ = false;
  std::vector<std::string_view> candidates_;  // of the srcset being read
};

}  // namespace

// Extends the last run when the resource repeats the SRC item right after it. Images 0, 1 and 2
// with only a src become one run of count 3; if image 3 has no src, image 4 does not equal 0 + 3
// and starts a new run. size_ counts resources, not runs.
void PageResources::push_back(const PageResource& resource) {
  ++size_;
  if (resource.source != PageResource::kNoSource && !resource.rel && !runs_.empty()) {
    Run& last = runs_.back();
    // The names are static text: the same name is most often the same view.
    const auto same = [](std::string_view a, std::string_view b) {
      return (a.data() == b.data() && a.size() == b.size()) || a == b;
    };
    // The sum is 32 bits wide: a last entry with kNoSource and count 1 wraps to 0 and would equal
    // the first item of a collection, which the next test rejects. The bound on count keeps it
    // from wrapping too.
    if (last.first.source + last.count == resource.source &&
        last.first.source != PageResource::kNoSource && !last.first.rel &&
        last.first.collection == resource.collection && last.count < UINT32_MAX &&
        same(last.first.element, resource.element) &&
        same(last.first.attribute, resource.attribute)) {
      // The value of a merged resource is not stored here; it has to be read from its collection,
      // at first.source plus its place in the run.
      ++last.count;
      return;
    }
  }
  runs_.push_back({resource, 1});
}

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

PageSummary summarizePage(ByteBuffer&& page, bool withResources, bool mayHoldCr) {
  try {
    PageSummary summary;
    // Set before the walk, which reads it. The tree is held by shared pointer, so the views stay
    // valid when the summary is moved or copied.
    summary.tree =
        std::make_shared<const html::Tree>(html::parseDocument(std::move(page), mayHoldCr));
    Walk(summary, withResources).run();
    return summary;
  } catch (const std::bad_alloc&) {
    // Unwinding has already destroyed the partly filled summary and its tree when this runs, so
    // their memory is free again before the failure is raised.
    raise(FailureText::kOutOfMemory);
  }
}

}  // namespace vexlor
