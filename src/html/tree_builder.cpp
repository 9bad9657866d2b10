/*
 * Builds a node tree from a stream of HTML tokens, following the tree construction stage of the
 * HTML standard. Tokens come in through startTag, characters and the other entry points, are
 * wrapped in a Token and reach dispatch, which chooses between the handler of the current
 * insertion mode and the rules for foreign content. Handlers change mode_ and often pass the same
 * token to process again, so one token can cross several modes. The tree, the stack open_, the
 * list formatting_ and the bookkeeping in selects_ describe the same nodes and must change in
 * step. Handlers also switch the tokenizer's state, so tokens must arrive one at a time, in order,
 * with endOfFile last.
 */
#include "html/tree_builder.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "base/text.h"

namespace vexlor::html {

using enum OpenElements::Category;

namespace {

// Five characters count as whitespace here. Vertical tab is not one of them, so std::isspace would
// not be an equal replacement.
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }

// A string shorter than the prefix fails on the length test; otherwise just the first
// lowerPrefix.size() characters are compared, and whatever follows them is ignored.
bool startsWithIgnoringAsciiCase(std::string_view a, std::string_view lowerPrefix) {
  return a.size() >= lowerPrefix.size() &&
         equalsIgnoringAsciiCase(a.substr(0, lowerPrefix.size()), lowerPrefix);
}

// Compares tag numbers and nothing else. Foreign elements can share a number with HTML ones, so
// callers that look at a node rather than a token have to test the namespace as well.
template <typename... T>
bool oneOf(uint32_t tag, T... tags) {
  return ((tag == tags) || ...);
}

bool isHeading(uint32_t t) {
  using namespace Tag;
  return oneOf(t, kH1, kH2, kH3, kH4, kH5, kH6);
}

// The MathML text integration points: mi, mo, mn, ms and mtext.
bool isMathMlTextIntegrationPoint(const Node& n) {
  using namespace Tag;
  return n.ns == Namespace::kMathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext);
}

// Elements whose end tag may be left out. The set does not look at the namespace; both functions
// that use it stop at the first non-HTML node before asking.
bool impliesEndTag(uint32_t t) {
  using namespace Tag;
  return oneOf(t, kDd, kDt, kLi, kOptgroup, kOption, kP, kRb, kRp, kRt, kRtc);
}

// One spelling correction: `from` is compared exactly with the attribute name of a token, so it
// has to be in lower case, and `to` is the spelling stored in its place.
struct NameMap {
  std::string_view from;
  std::string_view to;
};

// clang-format off
constexpr NameMap kSvgAttributes[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"}, {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"}, {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"}, {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"}, {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"}, {"keysplines", "keySplines"}, {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"}, {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"}, {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"}, {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"}, {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"}, {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"}, {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"}, {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"}, {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"}, {"refy", "refY"}, {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"}, {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"}, {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"}, {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"}, {"tablevalues", "tableValues"},
    {"targetx", "targetX"}, {"targety", "targetY"}, {"textlength", "textLength"},
    {"viewbox", "viewBox"}, {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"}, {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};
// clang-format on

struct ForeignAttribute {
  std::string_view from;
  AttrNamespace ns;
  // Replaces the whole qualified name: "xlink:href" is stored as "href", with the prefix surviving
  // only as the namespace in `ns`.
  std::string_view local;
};

// Matching is by full name, not by prefix. An attribute such as "xlink:other" is not listed and
// therefore keeps its name, colon included, and its namespace.
constexpr ForeignAttribute kForeignAttributes[] = {
    {"xlink:actuate", AttrNamespace::kXLink, "actuate"},
    {"xlink:arcrole", AttrNamespace::kXLink, "arcrole"},
    {"xlink:href", AttrNamespace::kXLink, "href"},
    {"xlink:role", AttrNamespace::kXLink, "role"},
    {"xlink:show", AttrNamespace::kXLink, "show"},
    {"xlink:title", AttrNamespace::kXLink, "title"},
    {"xlink:type", AttrNamespace::kXLink, "type"},
    {"xml:lang", AttrNamespace::kXml, "lang"},
    {"xml:space", AttrNamespace::kXml, "space"},
    {"xmlns", AttrNamespace::kXmlns, "xmlns"},
    {"xmlns:xlink", AttrNamespace::kXmlns, "xlink"},
};

}  // namespace

// The budget for copied nodes grows with the length of the page and never starts below
// kMinCopyBudget. It ties the work spent on cloning to the size of the input, while small pages
// still get a usable allowance.
TreeBuilder::TreeBuilder(Tree& tree, size_t openArrayFrom)
    : tree_(tree),
      open_(tree, openArrayFrom),
      formatting_(tree),
      selects_(tree),
      copyBudget_(std::max(tree.page().size(), kMinCopyBudget)) {}

// The tag number alone is not enough: kTitle, for example, is used for both an HTML and an SVG
// element, so type and namespace are checked with it.
bool TreeBuilder::isHtml(uint32_t node, uint32_t tag) const {
  const Node& n = tree_.node(node);
  return n.type == NodeType::kElement && n.ns == Namespace::kHtml && n.tag == tag;
}

// Keeps one flag per node id, filled with zeros as it grows, so unmarked nodes read as 0. Growth
// adds 1024 spare entries to avoid a resize per mark: for node 10 in a tree of 11 nodes the new
// size is 11 + 1024 = 1035.
void TreeBuilder::markIntegrationPoint(uint32_t node) {
  if (node >= integrationPoints_.size()) {
    integrationPoints_.resize(std::max<size_t>(tree_.nodeCount(), node + 1) + 1024, 0);
  }
  integrationPoints_[node] = 1;
}

// Closing an option can trigger a copy of its content into a selectedcontent element, so code that
// closes elements should go through here and not call open_.pop() itself. The copy comes first
// because its target is chosen with a test of which nodes are still open. Until a selectedcontent
// element has been created the check costs one flag.
void TreeBuilder::pop() {
  const uint32_t node = open_.current();
  if (selects_.sawSelectedcontent() && isHtml(node, Tag::kOption)) copySelectedOption(node);
  open_.pop();
}

// Links the node into the tree first and then reports it, so that selects_ sees the finished
// position. A `before` of kNoNode means the end of the parent's children.
void TreeBuilder::insertNode(uint32_t parent, uint32_t node, uint32_t before) {
  tree_.insert(parent, node, before);
  selects_.inserted(parent, node, before);
}

// The order is the reverse of insertNode: selects_ is told while the node still has its old
// parent, since after the detach that link is gone.
void TreeBuilder::detachNode(uint32_t node) {
  selects_.detaching(node);
  tree_.detach(node);
}

void TreeBuilder::moveChildrenNode(uint32_t from, uint32_t to) {
  tree_.moveChildren(from, to);
  selects_.movedChildren(from, to);
}

// All or nothing: the cost is either taken in full or refused. A refusal is permanent, because it
// sets copiesStopped_. With 5 units left a request for 6 fails, and a later request for 1 fails
// too, although 5 units remain.
bool TreeBuilder::takeCopyBudget(size_t cost) {
  if (copiesStopped_ || cost > copyBudget_) {
    copiesStopped_ = true;
    return false;
  }
  copyBudget_ -= cost;
  return true;
}

// Looks for the target first, so the cost is worked out only for an option that has somewhere to
// be copied to and only while copying is still allowed. The remaining budget is handed to copyCost
// along with the option.
void TreeBuilder::copySelectedOption(uint32_t option) {
  const uint32_t target =
      selects_.copyTarget(option, [this](uint32_t node) { return open_.contains(node); });
  if (target == kNoNode || copiesStopped_) return;
  if (takeCopyBudget(selects_.copyCost(option, copyBudget_))) selects_.copyOption(option, target);
}

// Removes the element at `index` too, leaving exactly `index` entries. With 7 open elements and
// index 4, entries 6, 5 and 4 go and 4 remain. An index at or above the current size does nothing.
// Each removal goes through pop(), so options are still copied.
void TreeBuilder::popUntilIndex(int32_t index) {
  while (static_cast<int32_t>(open_.size()) > index) pop();
}

// Closes the topmost open element with this tag together with everything above it. With no such
// element open the stack stays untouched, so callers need not test first.
void TreeBuilder::popUntilTag(uint32_t tag) {
  const int32_t t = open_.top(tag);
  if (t >= 0) popUntilIndex(t);
}

// Pops from the top while the current node may be closed without an end tag, and stops at the
// first that may not, at a foreign element, or at `except`. On a stack ending in ul, li, p with
// `except` set to kLi, p is popped and li stays for the caller to close.
void TreeBuilder::generateImpliedEndTags(uint32_t except) {
  for (;;) {
    const Node& n = tree_.node(open_.current());
    if (n.ns != Namespace::kHtml || !impliesEndTag(n.tag) || n.tag == except) return;
    pop();
  }
}

// The wider variant for closing a template: table parts count as implied here too, and no tag is
// exempt. A stack ending in template, tbody, tr, td is cut back to the template.
void TreeBuilder::generateAllImpliedEndTagsThoroughly() {
  using namespace Tag;
  for (;;) {
    const Node& n = tree_.node(open_.current());
    if (n.ns != Namespace::kHtml) return;
    if (!impliesEndTag(n.tag) &&
        !oneOf(n.tag, kCaption, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) {
      return;
    }
    pop();
  }
}

// Expects an open p. Implied elements above it are closed first, then everything down to and
// including the p, even if other elements are still in between.
void TreeBuilder::closePElement() {
  generateImpliedEndTags(Tag::kP);
  popUntilTag(Tag::kP);
}

// Button scope keeps a p that encloses a button open when a block starts inside that button; only
// a p within the nearest scope boundary is closed.
void TreeBuilder::closePIfInButtonScope() {
  if (open_.inScope(Tag::kP, kScopeButton)) closePElement();
}

// Pops until one of the wanted HTML elements is current, and leaves that one open. The html
// element also stops the loop, which gives it an end even when no wanted tag is open. With table
// and template wanted, a stack of html, body, table, tbody, tr loses tr and tbody. Foreign
// elements do not match and are popped.
void TreeBuilder::clearStackBackTo(std::initializer_list<uint32_t> tags) {
  for (;;) {
    const Node& n = tree_.node(open_.current());
    if (n.ns == Namespace::kHtml &&
        (n.tag == Tag::kHtml || std::find(tags.begin(), tags.end(), n.tag) != tags.end())) {
      return;
    }
    pop();
  }
}

// Derives the mode from what is open and not from history, so it is called after the stack has
// been cut back, when a table or a template closes. It needs the root element on the stack,
// because the index found is used without a test.
void TreeBuilder::resetInsertionMode() {
  using namespace Tag;
  // The walk down the stack stops at the first element of this category, so its topmost
  // member decides.
  const int32_t index = open_.topOf(kResetsMode);
  const uint32_t node = open_[index];
  switch (tree_.node(node).tag) {
    case kTd:
    case kTh:
      // Index 0 is the bottom of the stack. An element found there is the root of the parse and
      // encloses no outer context, so it gets the body rules instead of those for a cell.
      mode_ = index == 0 ? Mode::kInBody : Mode::kInCell;
      return;
    case kTr:
      mode_ = Mode::kInRow;
      return;
    case kTbody:
    case kThead:
    case kTfoot:
      mode_ = Mode::kInTableBody;
      return;
    case kCaption:
      mode_ = Mode::kInCaption;
      return;
    case kColgroup:
      mode_ = Mode::kInColumnGroup;
      return;
    case kTable:
      mode_ = Mode::kInTable;
      return;
    case kTemplate:
      // The mode belongs to the template that is now innermost. A caller that has just closed a
      // template must therefore remove that template's entry from templateModes_ before calling.
      mode_ = templateModes_.back();
      return;
    case kHead:
      mode_ = index == 0 ? Mode::kInBody : Mode::kInHead;
      return;
    case kBody:
      mode_ = Mode::kInBody;
      return;
    case kFrameset:
      mode_ = Mode::kInFrameset;
      return;
    case kHtml:
      // With only html left to decide, a head that was already created means its phase is over;
      // otherwise the head is still to come.
      mode_ = head_ == kNoNode ? Mode::kBeforeHead : Mode::kAfterHead;
      return;
    default:
      mode_ = Mode::kInBody;
      return;
  }
}

// Finds where the next node goes: normally at the end of the current node or of the override
// target. With foster parenting on, a target that is a table, table section or row cannot take the
// node, and it goes in front of the table instead: for "<table>x" the text x becomes the sibling
// before the table.
TreeBuilder::Place TreeBuilder::appropriatePlace(uint32_t overrideTarget) {
  using namespace Tag;
  const uint32_t target = overrideTarget != kNoNode ? overrideTarget : open_.current();
  Place place{target, kNoNode};
  const Node& t = tree_.node(target);
  if (fosterParenting_ && t.ns == Namespace::kHtml &&
      oneOf(t.tag, kTable, kTbody, kTfoot, kThead, kTr)) {
    const int32_t lastTemplate = open_.top(kTemplate);
    const int32_t lastTable = open_.top(kTable);
    // A higher stack index means opened later. A template opened after the last table encloses the
    // current position more closely, so the node goes into it and not outside the table.
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
      place = {open_[lastTemplate], kNoNode};
    } else if (lastTable < 0) {
      // Without any table on the stack the root element takes the node.
      place = {open_[0], kNoNode};
    } else {
      const uint32_t table = open_[lastTable];
      const uint32_t parent = tree_.node(table).parent;
      if (parent != kNoNode) {
        // The table's actual parent is used, not the entry below it on the stack, since the two
        // can differ once nodes have been moved.
        place = {parent, table};
      } else {
        // The table is no longer in the tree, so there is nothing to insert before. The element
        // just below it on the stack takes the node as its last child.
        place = {open_[lastTable - 1], kNoNode};
      }
    }
  }
  const Node& p = tree_.node(place.parent);
  // Elements with separate contents, such as templates, do not get children of their own: the
  // place is redirected to the contents, at the end.
  if (p.type == NodeType::kElement && p.hasContents) {
    place = {tree_.contents(place.parent), kNoNode};
  }
  return place;
}

// Makes the element without linking it in or pushing it. It also records the facts later steps
// rely on: that a selectedcontent exists, which makes pop() start checking options, and which
// foreign elements let HTML content in again. For MathML annotation-xml that depends on its
// encoding attribute, for three SVG elements on the tag alone.
uint32_t TreeBuilder::createElement(const TagToken& t, Namespace ns) {
  const uint32_t element =
      tree_.createElement(ns, t.tag, t.attrs, ns == Namespace::kHtml && t.tag == Tag::kTemplate);
  if (ns == Namespace::kHtml && t.tag == Tag::kSelectedcontent) selects_.selectedcontentMade();
  if (ns == Namespace::kMathMl && t.tag == Tag::kAnnotationXml) {
    for (const Attribute& a : t.attrs) {
      if (a.ns == AttrNamespace::kNone && tree_.text(a.name) == "encoding") {
        const std::string_view v = tree_.text(a.value);
        if (equalsIgnoringAsciiCase(v, "text/html") ||
            equalsIgnoringAsciiCase(v, "application/xhtml+xml")) {
          markIntegrationPoint(element);
        }
      }
    }
  }
  if (ns == Namespace::kSvg &&
      (t.tag == Tag::kForeignObject || t.tag == Tag::kDesc || t.tag == Tag::kTitle)) {
    markIntegrationPoint(element);
  }
  return element;
}

// The place is worked out while the parent is still current; after the push the new element itself
// would be the target. The select bookkeeping is entered only when a select exists or this element
// is one, so pages without selects skip it.
uint32_t TreeBuilder::insertHtmlElement(const TagToken& t) {
  const Place place = appropriatePlace();
  const uint32_t element = createElement(t, Namespace::kHtml);
  insertNode(place.parent, element, place.before);
  if (selects_.any() || t.tag == Tag::kSelect) noteInserted(element, place);
  open_.push(element);
  return element;
}

// For elements the markup implies but does not contain, such as a missing head or tbody: they take
// the same path with an empty attribute list.
uint32_t TreeBuilder::insertHtmlElement(uint32_t tag) {
  TagToken t;
  t.tag = tag;
  return insertHtmlElement(t);
}

// Attribute names must already have been through adjustForeignAttributes, because createElement
// reads them as they are. A self-closing element is pushed all the same; the callers pop it right
// afterwards.
uint32_t TreeBuilder::insertForeignElement(const TagToken& t, Namespace ns) {
  const Place place = appropriatePlace();
  const uint32_t element = createElement(t, ns);
  insertNode(place.parent, element, place.before);
  if (selects_.any()) noteInserted(element, place);
  open_.push(element);
  return element;
}

void TreeBuilder::insertCharacters(Str s) {
  const Place place = appropriatePlace();
  // A document node cannot hold text, so characters that would land directly in it are dropped.
  if (tree_.node(place.parent).type == NodeType::kDocument) return;
  tree_.insertText(place.parent, place.before, s);
}

// An explicit parent puts the comment at its end and skips appropriatePlace. The modes before and
// after the html element rely on this to place comments outside the current node, even while the
// stack is empty.
void TreeBuilder::insertComment(Str data, uint32_t parent) {
  const uint32_t node = tree_.createComment(data);
  if (parent != kNoNode) {
    insertNode(parent, node, kNoNode);
    return;
  }
  const Place place = appropriatePlace();
  insertNode(place.parent, node, place.before);
}

// Starts an element whose content is plain text. The tokenizer must switch state before it reads
// on, or markup in the content would be split into tags. The current mode is kept in
// originalMode_, and text() restores it when the element ends.
void TreeBuilder::genericText(const TagToken& t, Tokenizer::State state) {
  insertHtmlElement(t);
  tokenizer_->setState(state);
  originalMode_ = mode_;
  mode_ = Mode::kText;
}

// Renames attributes in the token itself, before an element is made from it. Matching is exact,
// and attributes without an entry keep their names. At most one rule applies to each: a name found
// in the SVG table is not looked up among the prefixed names.
void TreeBuilder::adjustForeignAttributes(TagToken& t, Namespace ns) {
  for (Attribute& a : t.attrs) {
    // Storing a new name may move the buffer `name` points into, so each branch that stores
    // is the last to read it.
    const std::string_view name = tree_.text(a.name);
    if (ns == Namespace::kMathMl && name == "definitionurl") {
      a.name = tree_.storeAscii("definitionURL");
      continue;
    }
    if (ns == Namespace::kSvg) {
      const NameMap* adjusted = nullptr;
      for (const NameMap& m : kSvgAttributes) {
        if (m.from == name) adjusted = &m;
      }
      if (adjusted) {
        // The new spelling comes from the constant table, so it stays valid even if storing it
        // moves the text buffer.
        a.name = tree_.storeAscii(adjusted->to);
        continue;
      }
    }
    for (const ForeignAttribute& f : kForeignAttributes) {
      if (f.from == name) {
        a.name = tree_.storeAscii(f.local);
        a.ns = f.ns;
        break;
      }
    }
  }
}

// ---- The list of active formatting elements ----
uint32_t TreeBuilder::cloneElement(uint32_t node) { return tree_.cloneElement(node); }

// If several attributes were named "type", the last would decide. The value is compared without
// regard to case, so "HIDDEN" counts, and an input with no type is not hidden.
bool TreeBuilder::isHiddenInput(const TagToken& token) const {
  bool hidden = false;
  for (const Attribute& a : token.attrs) {
    if (tree_.text(a.name) == "type") {
      hidden = equalsIgnoringAsciiCase(tree_.text(a.value), "hidden");
    }
  }
  return hidden;
}

// Adds the attributes of a repeated html or body tag to the existing element. Names already
// present keep their first value: merging class="b" and id="x" into an element with class="a" adds
// just the id.
void TreeBuilder::mergeAttributes(uint32_t element, const TagToken& token) {
  if (token.attrs.empty()) return;
  // The names each of the two elements has, kept from its first merge on: checking a name
  // costs the same however many the element has.
  MergedNames& known = isHtml(element, Tag::kHtml) ? htmlNames_ : bodyNames_;
  // The cached names belong to another element or to none yet, so they are rebuilt once from the
  // attributes the element has now. Later merges extend the set, which has to stay equal to the
  // element's real attributes.
  if (known.element != element) {
    known.element = element;
    known.names.clear();
    for (const Attribute& a : tree_.attributes(element)) {
      known.names.add(a.name, a.ns, known.names.hash(tree_.text(a.name), a.ns));
    }
  }
  scratchAttrs_.clear();
  for (const Attribute& a : token.attrs) {
    const std::string_view name = tree_.text(a.name);
    const uint32_t hash = known.names.hash(name, a.ns);
    if (known.names.contains(tree_, name, a.ns, hash)) continue;
    // Recording the name at once also filters out a second attribute of the same name within this
    // token.
    known.names.add(a.name, a.ns, hash);
    scratchAttrs_.push_back(a);
  }
  tree_.addAttributes(element, scratchAttrs_);
}

// Reopens formatting elements that were closed implicitly. In "<p><b><i>x</p><p>y", closing the
// first p also closes b and i, but both stay in the list. Before y is inserted the walk goes back
// from i to b, then clones b and i in that order into the second p. Nothing happens if the last
// entry is a marker or is still open, or once copying has stopped.
void TreeBuilder::reconstructFormatting() {
  if (copiesStopped_) return;
  const FormattingList& list = formatting_;
  uint32_t e = list.lastPosition();
  if (e == kNoNode || list.nodeAt(e) == kNoNode || open_.contains(list.nodeAt(e))) return;
  for (uint32_t prev = list.previous(e); prev != kNoNode; prev = list.previous(e)) {
    const uint32_t node = list.nodeAt(prev);
    // A marker or an open element ends the walk back; `e` stays on the entry after it, the
    // earliest one that needs to be reopened.
    if (node == kNoNode || open_.contains(node)) break;
    e = prev;
  }
  for (; e != kNoNode; e = list.next(e)) {
    const uint32_t node = list.nodeAt(e);
    // One unit for the element and one for each attribute, so a clone with 3 attributes costs 4.
    // When the budget runs out, the entries already reopened stay and the rest are left out.
    if (!takeCopyBudget(1 + tree_.attributeCount(node))) return;
    const uint32_t clone = cloneElement(node);
    const Place place = appropriatePlace();
    insertNode(place.parent, clone, place.before);
    if (selects_.any()) noteInserted(clone, place);
    open_.push(clone);
    // The entry now refers to the clone, so a later end tag closes the element that is really
    // open, and the next call finds it on the stack.
    formatting_.replace(node, clone);
  }
}

// Handles the end tag of a formatting element that may overlap block elements. For
// "<b>1<p>2</b>3</p>", b is the formatting element and p the furthest block: p moves out behind b,
// a new b takes over "2" inside p, and a second round closes that new b, giving
// "<b>1</b><p><b>2</b>3</p>". A result of false means no list entry matched, and callers then
// treat the tag with anyOtherEndTag.
bool TreeBuilder::adoptionAgency(uint32_t subject) {
  const uint32_t cur = open_.current();
  // The plain case: the current node has the tag and no list entry, so closing it is enough.
  if (isHtml(cur, subject) && !formatting_.contains(cur)) {
    pop();
    return true;
  }
  // Eight rounds bound the work for one end tag. A round clones at most three elements in the
  // inner walk plus one copy of the formatting element, so a call makes no more than 8 * 4 = 32
  // clones.
  for (int outer = 0; outer < 8; ++outer) {
    const uint32_t fe = formatting_.lastWithTag(subject);
    if (fe == kNoNode) return false;
    // The entry outlived its element, which is no longer open. Dropping it keeps
    // reconstructFormatting from bringing the element back.
    if (!open_.contains(fe)) {
      formatting_.remove(fe);
      return true;
    }
    // Open, but behind a scope boundary such as a table cell: the end tag is ignored, and both the
    // list and the stack stay as they are.
    if (!open_.nodeInScope(fe)) return true;
    const int32_t feIndex = open_.indexOf(fe);
    const int32_t fbIndex = open_.firstSpecialAbove(feIndex);
    // No special element lies above, so there is no overlap to repair: the element and everything
    // above it are closed.
    if (fbIndex < 0) {
      popUntilIndex(feIndex);
      formatting_.remove(fe);
      return true;
    }
    const uint32_t fb = open_[fbIndex];
    const uint32_t commonAncestor = open_[feIndex - 1];
    // The element whose entry the new element's follows in the list; kNoNode: fe's place.
    uint32_t bookmark = kNoNode;
    // A copy of the stack from the formatting element up to just below the furthest block. Changes
    // are gathered here and written back in one step at the end, so feIndex and fbIndex stay valid
    // throughout the round.
    std::vector<uint32_t> region(open_.begin() + feIndex, open_.begin() + fbIndex);
    uint32_t last = fb;
    int inner = 0;
    for (int32_t i = fbIndex - 1;; --i) {
      ++inner;
      if (i == feIndex) break;
      const uint32_t node = region[i - feIndex];
      // From the fourth element on, entries leave the list. The next test then drops these
      // elements from the chain, which limits how many are cloned.
      if (inner > 3) formatting_.remove(node);
      if (!formatting_.contains(node)) {
        // Marks an element that leaves the stack. It stays in the tree where it is; only its place
        // in the new chain is given up.
        region[i - feIndex] = kNoNode;
        continue;
      }
      const uint32_t clone = cloneElement(node);
      selects_.setSelectOf(clone, selects_.selectOf(node));  // checked once the chain is in place
      formatting_.replace(node, clone);
      region[i - feIndex] = clone;
      // The first clone made sits directly around the furthest block. Remembering it puts the new
      // formatting element after it in the list, matching their order of nesting.
      if (last == fb) bookmark = clone;
      detachNode(last);
      // Builds the chain from the inside out: each clone takes the part built so far as its child
      // and becomes the part that the next one wraps.
      insertNode(clone, last, kNoNode);
      last = clone;
    }
    detachNode(last);
    // The common ancestor may be a table element; going through appropriatePlace lets foster
    // parenting apply to the moved chain as well.
    const Place place = appropriatePlace(commonAncestor);
    insertNode(place.parent, last, place.before);
    // A chain that moves out of a select (the select between the formatting element and the
    // furthest block) leaves the nearest selects of its subtree stale: from then on the tree
    // order finds them.
    if (selects_.any()) selects_.noteMovedChain(last, fb);
    const uint32_t fresh = cloneElement(fe);
    // The children must move before the new element is inserted. Otherwise it would be among the
    // children being moved into it.
    moveChildrenNode(fb, fresh);
    insertNode(fb, fresh, kNoNode);
    if (selects_.any()) {
      selects_.setSelectOf(fresh, selects_.containingSelect(fb));
      selects_.markIrregular(selects_.containingSelect(fb));
    }
    // The new element has fe's tag and attributes, so it takes over fe's entry.
    formatting_.replace(fe, fresh, bookmark);

    // The new element goes into the stack just after the furthest block.
    std::vector<uint32_t> replacement;
    // Starts at 1 because entry 0 is the formatting element itself, which leaves the stack in this
    // round.
    for (size_t j = 1; j < region.size(); ++j) {
      if (region[j] != kNoNode) replacement.push_back(region[j]);
    }
    replacement.push_back(fb);
    replacement.push_back(fresh);
    // Equal lengths mean nothing was dropped, so the old range can be overwritten in place. With
    // the formatting element at 4 and the block at 7, region holds 3 entries; two survivors plus
    // the block and the new element make 4, the size of the range 4 to 7.
    if (replacement.size() == region.size() + 1) {
      open_.replaceAdoptedRange(feIndex, replacement);
    } else {
      // Elements left the stack: everything above the furthest block moves down.
      replacement.insert(replacement.end(), open_.begin() + fbIndex + 1, open_.end());
      open_.rewriteFrom(feIndex, replacement);
    }
  }
  // All eight rounds are used up. The tag counts as handled, even though a formatting element of
  // this name may still be open.
  return true;
}

void TreeBuilder::anyOtherEndTag(uint32_t tag) {
  // The walk down the stack ends at the first element with this tag or the first special one.
  const int32_t t = open_.top(tag);
  // Nothing with this tag is open, or a special element lies above it and shields it: the end tag
  // is ignored. In "<span><div></span>" the div keeps the span open.
  if (t < 0 || t < open_.topOf(kSpecial)) return;
  generateImpliedEndTags(tag);
  popUntilIndex(t);
}

// ---- Token entry points ----

void TreeBuilder::doctype(const DoctypeToken& token) {
  // The newline to be skipped must follow its start tag directly. Any other token in between
  // cancels that, so the other entry points clear the flag too.
  skipNewline_ = false;
  Token t(Token::kDoctype);
  t.doctype = &token;
  dispatch(t);
}

// The token is taken by mutable reference because handlers may rewrite it: an image tag becomes
// img, and foreign attributes are renamed.
void TreeBuilder::startTag(TagToken& token) {
  skipNewline_ = false;
  Token t(Token::kStartTag);
  t.tag = &token;
  dispatch(t);
}

void TreeBuilder::endTag(TagToken& token) {
  skipNewline_ = false;
  Token t(Token::kEndTag);
  t.tag = &token;
  dispatch(t);
}

void TreeBuilder::comment(Str data) {
  skipNewline_ = false;
  Token t(Token::kComment);
  t.text = data;
  dispatch(t);
}

// Drops one newline directly after pre, listing or textarea. For "\nabc" at offset 50 with length
// 4 the run becomes offset 51, length 3; a second newline would be kept. A run that held just the
// newline produces no token.
void TreeBuilder::characters(Str text) {
  if (skipNewline_) {
    skipNewline_ = false;
    if (text.length > 0 && tree_.text(text)[0] == '\n') {
      ++text.offset;
      --text.length;
      if (text.length == 0) return;
    }
  }
  Token t(Token::kCharacters);
  t.text = text;
  dispatch(t);
}

void TreeBuilder::endOfFile() {
  Token t(Token::kEndOfFile);
  dispatch(t);
  // Stopping pops every open element. Only popping an option can change the tree (it may copy
  // into a selectedcontent element); otherwise the parse is over and the bookkeeping that
  // popping keeps is not read again: the stack and its positions are simply emptied.
  if (selects_.sawSelectedcontent()) {
    while (!open_.empty()) pop();
    return;
  }
  open_.clear();
}

// Tells whether a CDATA section may start here, which holds only inside foreign content. The stack
// is tested first, since an empty one has no current node.
bool TreeBuilder::cdataAllowed() {
  return !open_.empty() && tree_.node(open_.current()).ns != Namespace::kHtml;
}

// HTML rules apply if the stack is empty, at the end of the file, or if the current node is an
// HTML element. At an integration point they apply to start tags and characters, while end tags
// and comments still follow the foreign rules. Once stopped_ is set, tokens are ignored.
void TreeBuilder::dispatch(Token& t) {
  if (stopped_) return;
  bool htmlRules = open_.empty() || t.kind == Token::kEndOfFile;
  if (!htmlRules) {
    const uint32_t node = open_.current();
    const Node& n = tree_.node(node);
    if (n.ns == Namespace::kHtml) {
      htmlRules = true;
    } else {
      using namespace Tag;
      if (isMathMlTextIntegrationPoint(n)) {
        if (t.kind == Token::kCharacters) htmlRules = true;
        // These two tags stay MathML even inside a MathML text element; every other start tag
        // there is handled as HTML.
        if (t.kind == Token::kStartTag && !oneOf(t.tag->tag, kMglyph, kMalignmark)) {
          htmlRules = true;
        }
      }
      // An svg tag inside annotation-xml switches to the HTML rules whatever the encoding
      // attribute says, so that the svg element gets its own namespace and not that of MathML.
      if (n.ns == Namespace::kMathMl && n.tag == kAnnotationXml && t.kind == Token::kStartTag &&
          t.tag->tag == kSvg) {
        htmlRules = true;
      }
      if (isIntegrationPoint(node) &&
          (t.kind == Token::kStartTag || t.kind == Token::kCharacters)) {
        htmlRules = true;
      }
    }
  }
  if (htmlRules) {
    process(mode_, t);
  } else {
    processForeign(t);
  }
}

// Runs the token through one mode's handler. A handler that wants the token handled again sets
// mode_ first and then calls this, so every such step has to change the mode or the stack;
// repeating it unchanged would recurse without end.
void TreeBuilder::process(Mode mode, Token& t) {
  switch (mode) {
    case Mode::kInitial:
      return initial(t);
    case Mode::kBeforeHtml:
      return beforeHtml(t);
    case Mode::kBeforeHead:
      return beforeHead(t);
    case Mode::kInHead:
      return inHead(t);
    case Mode::kInHeadNoscript:
      return inHeadNoscript(t);
    case Mode::kAfterHead:
      return afterHead(t);
    case Mode::kInBody:
      return inBody(t);
    case Mode::kText:
      return text(t);
    case Mode::kInTable:
      return inTable(t);
    case Mode::kInTableText:
      return inTableText(t);
    case Mode::kInCaption:
      return inCaption(t);
    case Mode::kInColumnGroup:
      return inColumnGroup(t);
    case Mode::kInTableBody:
      return inTableBody(t);
    case Mode::kInRow:
      return inRow(t);
    case Mode::kInCell:
      return inCell(t);
    case Mode::kInTemplate:
      return inTemplate(t);
    case Mode::kAfterBody:
      return afterBody(t);
    case Mode::kInFrameset:
      return inFrameset(t);
    case Mode::kAfterFrameset:
      return afterFrameset(t);
    case Mode::kAfterAfterBody:
      return afterAfterBody(t);
    case Mode::kAfterAfterFrameset:
      return afterAfterFrameset(t);
  }
}

namespace {

// Splits a run into its leading whitespace (returned) and the rest (left in `run`).
Str takeLeadingSpace(const Tree& tree, Str& run) {
  const std::string_view s = tree.text(run);
  size_t n = 0;
  while (n < s.size() && isSpace(s[n])) ++n;
  // Both parts point into the same stored text and nothing is copied: a run at offset 100 with
  // length 5 holding two blanks and "abc" yields {100, 2} and leaves {102, 3}.
  Str space{run.offset, static_cast<uint32_t>(n)};
  run.offset += static_cast<uint32_t>(n);
  run.length -= static_cast<uint32_t>(n);
  return space;
}

// The whitespace of a run, every other character dropped (where each is ignored on its own):
// the run itself when it is all whitespace, an empty run when it holds none.
Str keepOnlySpace(Tree& tree, Str run) {
  const std::string_view s = tree.text(run);
  if (std::all_of(s.begin(), s.end(), isSpace)) return run;
  std::string space;
  for (char c : s) {
    if (isSpace(c)) space.push_back(c);
  }
  // The blanks are collected in a separate string before storing, because `s` points into the text
  // buffer that store() adds to. For "a b c" the result is a new run of two blanks.
  return space.empty() ? Str{run.offset, 0} : tree.store(space);
}

// An empty run counts as whitespace, so it does not clear framesetOk_ or send table text to foster
// parenting.
bool allSpace(const Tree& tree, Str run) {
  for (char c : tree.text(run)) {
    if (!isSpace(c)) return false;
  }
  return true;
}

// Judges the run by its first character alone. The callers act on the run as a whole, so they
// depend on NUL characters arriving in runs of their own.
bool isNul(const Tree& tree, Str run) { return run.length > 0 && tree.text(run)[0] == 0; }

// Tests for presence only: an attribute with an empty value counts, and its namespace is not
// looked at.
bool hasAttribute(const Tree& tree, const TagToken& t, std::string_view name) {
  for (const Attribute& a : t.attrs) {
    if (tree.text(a.name) == name) return true;
  }
  return false;
}

// Compared as prefixes and without regard to case, so the language part at the end of a public
// identifier does not matter.
constexpr std::string_view kQuirkyPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19970916::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

// Decides on quirks mode from the doctype's name and identifiers. A missing or different name
// settles it at once; then come the exact public identifiers, the list of prefixes and finally one
// exact system identifier.
bool quirkyDoctype(const Tree& tree, const DoctypeToken& d) {
  if (d.forceQuirks || !d.hasName || tree.text(d.fields.name) != "html") return true;
  const std::string_view pub = d.fields.hasPublic ? tree.text(d.fields.publicId) : "";
  const std::string_view sys = d.fields.hasSystem ? tree.text(d.fields.systemId) : "";
  if (d.fields.hasPublic) {
    if (equalsIgnoringAsciiCase(pub, "-//w3o//dtd w3 html strict 3.0//en//") ||
        equalsIgnoringAsciiCase(pub, "-/w3c/dtd html 4.0 transitional/en") ||
        equalsIgnoringAsciiCase(pub, "html")) {
      return true;
    }
    for (std::string_view prefix : kQuirkyPublicPrefixes) {
      if (startsWithIgnoringAsciiCase(pub, prefix)) return true;
    }
    // These two prefixes count only when the system identifier is absent. With one present, the
    // same doctype does not switch quirks mode on.
    if (!d.fields.hasSystem &&
        (startsWithIgnoringAsciiCase(pub, "-//w3c//dtd html 4.01 frameset//") ||
         startsWithIgnoringAsciiCase(pub, "-//w3c//dtd html 4.01 transitional//"))) {
      return true;
    }
  }
  return d.fields.hasSystem &&
         equalsIgnoringAsciiCase(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd");
}

}  // namespace

// ---- Insertion modes ----

// 13.2.6.4.1 The "initial" insertion mode
void TreeBuilder::initial(Token& t) {
  if (t.kind == Token::kCharacters) {
    // Leading whitespace before the doctype is dropped, not inserted. If anything else follows in
    // the run, the token goes on with just that part.
    takeLeadingSpace(tree_, t.text);
    if (t.text.length == 0) return;
  } else if (t.kind == Token::kComment) {
    insertComment(t.text, Tree::kDocument);
    return;
  } else if (t.kind == Token::kDoctype) {
    insertNode(Tree::kDocument, tree_.createDoctype(t.doctype->fields), kNoNode);
    quirks_ = quirkyDoctype(tree_, *t.doctype);
    mode_ = Mode::kBeforeHtml;
    return;
  }
  // Some other token came before any doctype, which means quirks mode. The token has not been used
  // up and is handled again in the next mode.
  quirks_ = true;
  mode_ = Mode::kBeforeHtml;
  process(mode_, t);
}

// 13.2.6.4.2 The "before html" insertion mode
void TreeBuilder::beforeHtml(Token& t) {
  switch (t.kind) {
    case Token::kDoctype:
      return;
    case Token::kComment:
      insertComment(t.text, Tree::kDocument);
      return;
    case Token::kCharacters:
      takeLeadingSpace(tree_, t.text);
      if (t.text.length == 0) return;
      break;
    case Token::kStartTag:
      if (t.tag->tag == Tag::kHtml) {
        // The element is linked to the document and pushed by hand: insertHtmlElement would ask
        // for the current node, and the stack is still empty.
        const uint32_t html = createElement(*t.tag, Namespace::kHtml);
        insertNode(Tree::kDocument, html, kNoNode);
        open_.push(html);
        mode_ = Mode::kBeforeHead;
        return;
      }
      break;
    case Token::kEndTag:
      // These four end tags make the missing html element appear; any other end tag this early is
      // ignored.
      if (!oneOf(t.tag->tag, Tag::kHead, Tag::kBody, Tag::kHtml, Tag::kBr)) return;
      break;
    case Token::kEndOfFile:
      break;
  }
  // Content started without an html tag. An empty one is made up, and the token is then processed
  // as if the tag had been there.
  TagToken html;
  html.tag = Tag::kHtml;
  const uint32_t element = createElement(html, Namespace::kHtml);
  insertNode(Tree::kDocument, element, kNoNode);
  open_.push(element);
  mode_ = Mode::kBeforeHead;
  process(mode_, t);
}

// 13.2.6.4.3 The "before head" insertion mode
void TreeBuilder::beforeHead(Token& t) {
  switch (t.kind) {
    case Token::kCharacters:
      takeLeadingSpace(tree_, t.text);
      if (t.text.length == 0) return;
      break;
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag:
      // The body rules merge the attributes of a second html tag into the existing element, so
      // every mode that accepts the tag leaves it to them.
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      if (t.tag->tag == Tag::kHead) {
        // Kept beyond the closing of the head: afterHead pushes this node again for late head
        // content, and resetInsertionMode uses it to see whether a head was made.
        head_ = insertHtmlElement(*t.tag);
        mode_ = Mode::kInHead;
        return;
      }
      break;
    case Token::kEndTag:
      if (!oneOf(t.tag->tag, Tag::kHead, Tag::kBody, Tag::kHtml, Tag::kBr)) return;
      break;
    case Token::kEndOfFile:
      break;
  }
  // Nothing that may come before a head is left, so an empty head is inserted and the token tried
  // again inside it.
  head_ = insertHtmlElement(Tag::kHead);
  mode_ = Mode::kInHead;
  process(mode_, t);
}

// 13.2.6.4.4 The "in head" insertion mode
void TreeBuilder::inHead(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      // The run is split: blanks stay in the head, and the first other character ends the head,
      // taking the rest of the run along.
      if (space.length) insertCharacters(space);
      if (t.text.length == 0) return;
      break;
    }
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHtml) return inBody(t);
      if (oneOf(tag, kBase, kBasefont, kBgsound, kLink, kMeta)) {
        insertHtmlElement(*t.tag);
        // These elements have no content, so they leave the stack at once and never become the
        // parent of what follows.
        pop();
        return;
      }
      if (tag == kTitle) return genericText(*t.tag, Tokenizer::State::kRcdata);
      if (tag == kNoscript) {
        insertHtmlElement(*t.tag);
        mode_ = Mode::kInHeadNoscript;
        return;
      }
      if (oneOf(tag, kNoframes, kStyle)) return genericText(*t.tag, Tokenizer::State::kRawtext);
      if (tag == kScript) return genericText(*t.tag, Tokenizer::State::kScriptData);
      if (tag == kTemplate) {
        insertHtmlElement(*t.tag);
        // The marker keeps formatting elements from outside the template from being reopened
        // within it. The matching end tag clears the list back to this point.
        formatting_.pushMarker();
        framesetOk_ = false;
        mode_ = Mode::kInTemplate;
        // One entry per open template: pushed here and popped when the template closes.
        // resetInsertionMode reads the last one, so entries and open templates have to stay
        // paired.
        templateModes_.push_back(Mode::kInTemplate);
        return;
      }
      if (tag == kHead) return;
      break;
    }
    case Token::kEndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHead) {
        pop();
        mode_ = Mode::kAfterHead;
        return;
      }
      if (tag == kTemplate) {
        if (!templateOnStack()) return;
        // The order matters: the contents are closed, the template itself, then its formatting
        // entries and its mode, and only then is the new mode derived from what remains.
        generateAllImpliedEndTagsThoroughly();
        popUntilTag(kTemplate);
        formatting_.clearToLastMarker();
        templateModes_.pop_back();
        resetInsertionMode();
        return;
      }
      if (!oneOf(tag, kBody, kHtml, kBr)) return;
      break;
    }
    case Token::kEndOfFile:
      break;
  }
  // Anything else ends the head implicitly. The current node is the head here, and the token is
  // handled again after it.
  pop();
  mode_ = Mode::kAfterHead;
  process(mode_, t);
}

// 13.2.6.4.5 The "in head noscript" insertion mode
void TreeBuilder::inHeadNoscript(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kDoctype:
      return;
    case Token::kStartTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHtml) return inBody(t);
      if (oneOf(tag, kBasefont, kBgsound, kLink, kMeta, kNoframes, kStyle)) return inHead(t);
      if (oneOf(tag, kHead, kNoscript)) return;
      break;
    }
    case Token::kEndTag:
      if (t.tag->tag == kNoscript) {
        pop();
        mode_ = Mode::kInHead;
        return;
      }
      // Only an end tag br is treated like content and closes the noscript; other end tags are
      // ignored.
      if (t.tag->tag != kBr) return;
      break;
    case Token::kComment:
      return inHead(t);
    case Token::kCharacters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) {
        // The blanks go to the head rules in a token of their own, because `t` already holds only
        // the text after them.
        Token ws(Token::kCharacters);
        ws.text = space;
        inHead(ws);
      }
      if (t.text.length == 0) return;
      break;
    }
    case Token::kEndOfFile:
      break;
  }
  // Leaves the noscript element, and the token is tried again in the head, which may in turn close
  // the head as well.
  pop();
  mode_ = Mode::kInHead;
  process(mode_, t);
}

// 13.2.6.4.6 The "after head" insertion mode
void TreeBuilder::afterHead(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) insertCharacters(space);
      if (t.text.length == 0) return;
      break;
    }
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHtml) return inBody(t);
      if (tag == kBody) {
        insertHtmlElement(*t.tag);
        framesetOk_ = false;
        mode_ = Mode::kInBody;
        return;
      }
      if (tag == kFrameset) {
        insertHtmlElement(*t.tag);
        mode_ = Mode::kInFrameset;
        return;
      }
      if (oneOf(tag, kBase, kBasefont, kBgsound, kLink, kMeta, kNoframes, kScript, kStyle,
                kTemplate, kTitle)) {
        // The head was already closed, yet this element belongs inside it. It is put back on the
        // stack for the one call and then taken out by identity, not popped, because the call may
        // leave something above it: after a template tag the stack is html, head, template, and
        // removing head leaves html, template.
        open_.push(head_);
        inHead(t);
        open_.remove(head_);
        return;
      }
      if (tag == kHead) return;
      break;
    }
    case Token::kEndTag:
      if (t.tag->tag == kTemplate) return inHead(t);
      if (!oneOf(t.tag->tag, kBody, kHtml, kBr)) return;
      break;
    case Token::kEndOfFile:
      break;
  }
  // An implied body leaves framesetOk_ alone, unlike an explicit body tag, so a frameset may still
  // replace it as long as nothing visible has been added.
  insertHtmlElement(kBody);
  mode_ = Mode::kInBody;
  process(mode_, t);
}

// 13.2.6.4.7 The "in body" insertion mode
void TreeBuilder::inBody(Token& t) {
  switch (t.kind) {
    case Token::kCharacters:
      if (isNul(tree_, t.text)) return;
      // Must come before the insertion, so that the text lands inside the reopened elements.
      reconstructFormatting();
      insertCharacters(t.text);
      // Visible text rules out a later frameset, while whitespace does not.
      if (framesetOk_ && !allSpace(tree_, t.text)) framesetOk_ = false;
      return;
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag:
      return inBodyStartTag(t);
    case Token::kEndTag:
      return inBodyEndTag(t);
    case Token::kEndOfFile:
      // With templates still open the end of the file is left to the template rules, which close
      // them one by one before parsing stops.
      if (!templateModes_.empty()) return inTemplate(t);
      stopped_ = true;
      return;
  }
}

// 13.2.6.4.7 The "in body" insertion mode: start tags
void TreeBuilder::inBodyStartTag(Token& t) {
  using namespace Tag;
  TagToken& tok = *t.tag;
  const uint32_t tag = tok.tag;
  switch (tag) {
    case kHtml:
      if (templateOnStack()) return;
      mergeAttributes(open_[0], tok);
      return;
    case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
    case kScript: case kStyle: case kTemplate: case kTitle:
      return inHead(t);
    case kBody:
      // The body, if there is one, sits right above html at index 1. Without it, as in a frameset
      // document, or inside a template, the tag is ignored.
      if (open_.size() < 2 || !isHtml(open_[1], kBody) || templateOnStack()) return;
      framesetOk_ = false;
      mergeAttributes(open_[1], tok);
      return;
    case kFrameset: {
      if (open_.size() < 2 || !isHtml(open_[1], kBody) || !framesetOk_) return;
      // The frameset replaces the body: the body is taken out of the tree with everything in it,
      // and the stack is cut to html alone, so the new element becomes a child of html.
      detachNode(open_[1]);
      popUntilIndex(1);
      insertHtmlElement(tok);
      mode_ = Mode::kInFrameset;
      return;
    }
    case kAddress: case kArticle: case kAside: case kBlockquote: case kCenter: case kDetails:
    case kDialog: case kDir: case kDiv: case kDl: case kFieldset: case kFigcaption:
    case kFigure: case kFooter: case kHeader: case kHgroup: case kMain: case kMenu: case kNav:
    case kOl: case kP: case kSearch: case kSection: case kSummary: case kUl:
      closePIfInButtonScope();
      insertHtmlElement(tok);
      return;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6: {
      closePIfInButtonScope();
      const Node& cur = tree_.node(open_.current());
      // Headings do not nest directly: "<h1>a<h2>b" gives two siblings. Only the current node is
      // checked, so a heading further down the stack stays open.
      if (cur.ns == Namespace::kHtml && isHeading(cur.tag)) pop();
      insertHtmlElement(tok);
      return;
    }
    case kPre: case kListing:
      closePIfInButtonScope();
      insertHtmlElement(tok);
      // Acted on by the next call of characters(), and cleared if another token comes first.
      skipNewline_ = true;
      framesetOk_ = false;
      return;
    case kForm:
      // An open form makes a nested one impossible, except inside a template, whose forms are not
      // tracked in form_.
      if (form_ != kNoNode && !templateOnStack()) return;
      closePIfInButtonScope();
      {
        const uint32_t form = insertHtmlElement(tok);
        if (!templateOnStack()) form_ = form;
      }
      return;
    case kLi: case kDd: case kDt: {
      framesetOk_ = false;
      // The nearest element that ends the search decides. If it is an item of the same kind, the
      // new item closes it: in "<ul><li>a<li>b" the first li. In "<li><ul><li>" the inner ul is
      // found first, so the outer item stays open.
      const int32_t stop = open_.topOf(kSpecialBreaksList);
      if (stop >= 0) {
        const uint32_t node = open_[stop];
        const uint32_t found = tree_.node(node).tag;
        const bool match = tree_.node(node).ns == Namespace::kHtml &&
                           (tag == kLi ? found == kLi : (found == kDd || found == kDt));
        if (match) {
          generateImpliedEndTags(found);
          popUntilIndex(stop);
        }
      }
      closePIfInButtonScope();
      insertHtmlElement(tok);
      return;
    }
    case kPlaintext:
      closePIfInButtonScope();
      insertHtmlElement(tok);
      tokenizer_->setState(Tokenizer::State::kPlaintext);
      return;
    case kButton:
      // A button cannot contain another one: the open button is closed first, with everything
      // inside it.
      if (open_.inScope(kButton, kScopeDefault)) {
        generateImpliedEndTags();
        popUntilTag(kButton);
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      framesetOk_ = false;
      return;
    case kA: {
      // Links do not nest, so an earlier a that is still listed is ended as if its end tag had
      // been read. That can return early and leave the element in place, for example when it is
      // out of scope, so it is then removed from both the list and the stack.
      if (const uint32_t e = formatting_.lastWithTag(kA); e != kNoNode) {
        if (!adoptionAgency(kA)) anyOtherEndTag(kA);
        formatting_.remove(e);
        open_.remove(e);
      }
      reconstructFormatting();
      formatting_.push(insertHtmlElement(tok));
      return;
    }
    case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kS: case kSmall:
    case kStrike: case kStrong: case kTt: case kU:
      reconstructFormatting();
      formatting_.push(insertHtmlElement(tok));
      return;
    case kNobr:
      reconstructFormatting();
      if (open_.inScope(kNobr, kScopeDefault)) {
        if (!adoptionAgency(kNobr)) anyOtherEndTag(kNobr);
        // The adoption steps can close other formatting elements along with the old nobr. They are
        // reopened here, so that the new one is nested inside them.
        reconstructFormatting();
      }
      formatting_.push(insertHtmlElement(tok));
      return;
    case kApplet: case kMarquee: case kObject:
      reconstructFormatting();
      insertHtmlElement(tok);
      // Formatting begun outside does not continue inside these elements; the end tag clears back
      // to this marker.
      formatting_.pushMarker();
      framesetOk_ = false;
      return;
    case kTable:
      // In quirks mode a table may stand inside an open p, otherwise it closes the p.
      if (!quirks_) closePIfInButtonScope();
      insertHtmlElement(tok);
      framesetOk_ = false;
      mode_ = Mode::kInTable;
      return;
    case kArea: case kBr: case kEmbed: case kImg: case kKeygen: case kWbr:
      reconstructFormatting();
      insertHtmlElement(tok);
      pop();
      framesetOk_ = false;
      return;
    case kInput: {
      // An input is not allowed inside a select, so it closes the select and then goes in after
      // it.
      if (open_.inScope(kSelect, kScopeDefault)) popUntilTag(kSelect);
      reconstructFormatting();
      insertHtmlElement(tok);
      pop();
      // A hidden input shows nothing and so does not rule out a frameset.
      if (!isHiddenInput(tok)) framesetOk_ = false;
      return;
    }
    case kParam: case kSource: case kTrack:
      insertHtmlElement(tok);
      pop();
      return;
    case kHr:
      closePIfInButtonScope();
      if (open_.inScope(kSelect, kScopeDefault)) generateImpliedEndTags();
      insertHtmlElement(tok);
      pop();
      framesetOk_ = false;
      return;
    case kImage:
      // Rewrites the token and starts over. The recursion is one level deep, because kImg has a
      // case of its own.
      tok.tag = kImg;
      return inBodyStartTag(t);
    case kTextarea:
      insertHtmlElement(tok);
      skipNewline_ = true;
      tokenizer_->setState(Tokenizer::State::kRcdata);
      // Does the same as genericText but sets the newline flag too, so that one newline right
      // after the tag is dropped.
      originalMode_ = mode_;
      framesetOk_ = false;
      mode_ = Mode::kText;
      return;
    case kXmp:
      closePIfInButtonScope();
      reconstructFormatting();
      framesetOk_ = false;
      genericText(tok, Tokenizer::State::kRawtext);
      return;
    case kIframe:
      framesetOk_ = false;
      genericText(tok, Tokenizer::State::kRawtext);
      return;
    case kNoembed:
      genericText(tok, Tokenizer::State::kRawtext);
      return;
    case kSelect:
      // A select tag inside a select acts as its end tag: the open one is closed and no new
      // element is made.
      if (open_.inScope(kSelect, kScopeDefault)) {
        popUntilTag(kSelect);
        return;
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      framesetOk_ = false;
      return;
    case kOption:
      if (open_.inScope(kSelect, kScopeDefault)) {
        // Inside a select an open option is closed but its optgroup is kept, so the new option
        // stays in the group. The optgroup case below exempts nothing and so closes the group as
        // well.
        generateImpliedEndTags(kOptgroup);
      } else if (isHtml(open_.current(), kOption)) {
        pop();
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      return;
    case kOptgroup:
      if (open_.inScope(kSelect, kScopeDefault)) {
        generateImpliedEndTags();
      } else if (isHtml(open_.current(), kOption)) {
        pop();
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      return;
    case kRb: case kRtc:
      // Closes earlier ruby parts, rtc included. The rp and rt case keeps an rtc open, because
      // those two may stand inside it.
      if (open_.inScope(kRuby, kScopeDefault)) generateImpliedEndTags();
      insertHtmlElement(tok);
      return;
    case kRp: case kRt:
      if (open_.inScope(kRuby, kScopeDefault)) generateImpliedEndTags(kRtc);
      insertHtmlElement(tok);
      return;
    case kMath: case kSvg: {
      const Namespace ns = tag == kMath ? Namespace::kMathMl : Namespace::kSvg;
      reconstructFormatting();
      // Names are corrected before the element is created, since createElement takes the
      // attributes as they are. A tag that closes itself is popped at once, as it will have no end
      // tag.
      adjustForeignAttributes(tok, ns);
      insertForeignElement(tok, ns);
      if (tok.selfClosing) pop();
      return;
    }
    // Table parts and other tags with no meaning at this point are dropped. The content between
    // them still comes in as tokens of its own.
    case kCaption: case kCol: case kColgroup: case kFrame: case kHead: case kTbody: case kTd:
    case kTfoot: case kTh: case kThead: case kTr:
      return;
    default:
      reconstructFormatting();
      insertHtmlElement(tok);
      return;
  }
}

// 13.2.6.4.7 The "in body" insertion mode: end tags
void TreeBuilder::inBodyEndTag(Token& t) {
  using namespace Tag;
  const uint32_t tag = t.tag->tag;
  switch (tag) {
    case kTemplate: return inHead(t);
    case kBody:
      if (!open_.inScope(kBody, kScopeDefault)) return;
      // The body stays on the stack: only the mode changes, so that later blanks still go into it
      // and stray content can return to the body rules.
      mode_ = Mode::kAfterBody;
      return;
    case kHtml:
      if (!open_.inScope(kBody, kScopeDefault)) return;
      mode_ = Mode::kAfterBody;
      return process(mode_, t);
    case kAddress: case kArticle: case kAside: case kBlockquote: case kButton: case kCenter:
    case kDetails: case kDialog: case kDir: case kDiv: case kDl: case kFieldset:
    case kFigcaption: case kFigure: case kFooter: case kHeader: case kHgroup: case kListing:
    case kMain: case kMenu: case kNav: case kOl: case kPre: case kSearch: case kSection:
    case kSelect: case kSummary: case kUl:
      // An end tag without a matching open element in scope is ignored. Otherwise everything above
      // the match is closed with it.
      if (!open_.inScope(tag, kScopeDefault)) return;
      generateImpliedEndTags();
      popUntilTag(tag);
      return;
    case kForm:
      // Outside templates the form is known by its node, and just that node leaves the stack;
      // elements opened inside it and not yet closed stay open. form_ is cleared even if the form
      // is out of scope, so another form can start. Inside a template the form is found by tag
      // instead.
      if (!templateOnStack()) {
        const uint32_t node = form_;
        form_ = kNoNode;
        if (node == kNoNode || !open_.nodeInScope(node)) return;
        generateImpliedEndTags();
        open_.remove(node);
      } else {
        if (!open_.inScope(kForm, kScopeDefault)) return;
        generateImpliedEndTags();
        popUntilTag(kForm);
      }
      return;
    case kP:
      // An end tag without an open p produces an empty p: the element is inserted and closed right
      // away.
      if (!open_.inScope(kP, kScopeButton)) insertHtmlElement(kP);
      closePElement();
      return;
    case kLi:
      if (!open_.inScope(kLi, kScopeListItem)) return;
      generateImpliedEndTags(kLi);
      popUntilTag(kLi);
      return;
    case kDd: case kDt:
      if (!open_.inScope(tag, kScopeDefault)) return;
      generateImpliedEndTags(tag);
      popUntilTag(tag);
      return;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6: {
      const int32_t heading = open_.topOf(kHeading);
      // Any open heading matches, so "<h1>a</h2>" closes the h1. The tag is ignored if no heading
      // is open or a scope boundary lies above it.
      if (heading < 0 || heading < open_.topOf(kScopeDefault)) return;
      generateImpliedEndTags();
      popUntilIndex(open_.topOf(kHeading));
      return;
    }
    case kA: case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kNobr: case kS:
    case kSmall: case kStrike: case kStrong: case kTt: case kU:
      // A formatting tag with no list entry falls back to closing the nearest open element of that
      // name.
      if (!adoptionAgency(tag)) anyOtherEndTag(tag);
      return;
    case kApplet: case kMarquee: case kObject:
      if (!open_.inScope(tag, kScopeDefault)) return;
      generateImpliedEndTags();
      popUntilTag(tag);
      formatting_.clearToLastMarker();
      return;
    case kBr: {
      // An end tag br inserts a br element. The fresh token makes sure that attributes on the end
      // tag are not taken over.
      TagToken br;
      br.tag = kBr;
      Token start(Token::kStartTag);
      start.tag = &br;
      return inBodyStartTag(start);
    }
    default:
      anyOtherEndTag(tag);
      return;
  }
}

// 13.2.6.4.8 The "text" insertion mode
void TreeBuilder::text(Token& t) {
  switch (t.kind) {
    case Token::kCharacters:
      insertCharacters(t.text);
      return;
    case Token::kEndOfFile:
      // The file ended inside a text element: it is closed, and the end is processed again in the
      // mode that was interrupted.
      pop();
      mode_ = originalMode_;
      return process(mode_, t);
    case Token::kEndTag:
      pop();
      mode_ = originalMode_;
      return;
    default: return;
  }
}

// 13.2.6.4.9 The "in table" insertion mode
void TreeBuilder::inTable(Token& t) {
  using namespace Tag;
  // Content that does not belong in a table follows the body rules, with foster parenting on just
  // for this one call. The flag has to be cleared afterwards, or later nodes would be moved out of
  // tables as well.
  auto anythingElse = [this, &t] {
    fosterParenting_ = true;
    inBody(t);
    fosterParenting_ = false;
  };
  switch (t.kind) {
    case Token::kCharacters: {
      // Right inside a table element, text is first collected, because where it goes depends on
      // whether all of it is whitespace. Anywhere else it follows the body rules at once.
      const Node& cur = tree_.node(open_.current());
      if (cur.ns == Namespace::kHtml &&
          oneOf(cur.tag, kTable, kTbody, kTemplate, kTfoot, kThead, kTr)) {
        pendingTableText_.clear();
        pendingTableTextHasNonSpace_ = false;
        // originalMode_ also serves the text mode. The two uses do not overlap, because
        // inTableText restores the mode before it hands on the token that ends the run.
        originalMode_ = mode_;
        mode_ = Mode::kInTableText;
        return inTableText(t);
      }
      return anythingElse();
    }
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag: {
      const uint32_t tag = t.tag->tag;
      switch (tag) {
        case kCaption:
          clearStackBackTo({kTable, kTemplate});
          formatting_.pushMarker();
          insertHtmlElement(*t.tag);
          mode_ = Mode::kInCaption;
          return;
        case kColgroup:
          clearStackBackTo({kTable, kTemplate});
          insertHtmlElement(*t.tag);
          mode_ = Mode::kInColumnGroup;
          return;
        case kCol:
          clearStackBackTo({kTable, kTemplate});
          // A col without a colgroup gets one implied; the token is then handled again and
          // inserted into it.
          insertHtmlElement(kColgroup);
          mode_ = Mode::kInColumnGroup;
          return process(mode_, t);
        case kTbody: case kTfoot: case kThead:
          clearStackBackTo({kTable, kTemplate});
          insertHtmlElement(*t.tag);
          mode_ = Mode::kInTableBody;
          return;
        case kTd: case kTh: case kTr:
          clearStackBackTo({kTable, kTemplate});
          // A row or cell directly in a table implies a tbody. For td the token then goes through
          // the table body mode, which adds a tr, and the row mode, which inserts the cell itself.
          insertHtmlElement(kTbody);
          mode_ = Mode::kInTableBody;
          return process(mode_, t);
        case kTable:
          // A table tag directly inside a table closes the open one first. The new tag is then
          // handled in the mode that follows from the remaining stack.
          if (!open_.inScope(kTable, kScopeTable)) return;
          popUntilTag(kTable);
          resetInsertionMode();
          return process(mode_, t);
        case kStyle: case kScript: case kTemplate:
          return inHead(t);
        case kInput: {
          // A hidden input may stay in the table, but any other input is moved out in front of it.
          if (!isHiddenInput(*t.tag)) return anythingElse();
          insertHtmlElement(*t.tag);
          pop();
          return;
        }
        case kForm:
          if (templateOnStack() || form_ != kNoNode) return;
          form_ = insertHtmlElement(*t.tag);
          // The form is remembered but closed at once, so that the table's rows do not become its
          // children. Its end tag later finds it out of scope and merely clears form_.
          pop();
          return;
        default:
          return anythingElse();
      }
    }
    case Token::kEndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kTable) {
        if (!open_.inScope(kTable, kScopeTable)) return;
        popUntilTag(kTable);
        resetInsertionMode();
        return;
      }
      if (oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml, kTbody, kTd, kTfoot, kTh, kThead,
                kTr)) {
        return;
      }
      if (tag == kTemplate) return inHead(t);
      return anythingElse();
    }
    case Token::kEndOfFile:
      return inBody(t);
  }
}

// 13.2.6.4.10 The "in table text" insertion mode
void TreeBuilder::inTableText(Token& t) {
  if (t.kind == Token::kCharacters) {
    if (isNul(tree_, t.text)) return;
    // Runs are kept in order as references into the stored text. They stay pending until a token
    // of another kind arrives.
    pendingTableText_.push_back(t.text);
    if (!pendingTableTextHasNonSpace_ && !allSpace(tree_, t.text)) {
      pendingTableTextHasNonSpace_ = true;
    }
    return;
  }
  // A single visible character decides for the whole text: all pending runs, their blanks
  // included, then go in front of the table. Pure whitespace stays inside the table.
  if (pendingTableTextHasNonSpace_) {
    fosterParenting_ = true;
    for (Str s : pendingTableText_) {
      reconstructFormatting();
      insertCharacters(s);
    }
    fosterParenting_ = false;
    framesetOk_ = false;
  } else {
    for (Str s : pendingTableText_) insertCharacters(s);
  }
  pendingTableText_.clear();
  // The mode is restored before the token that ended the text is handled, since that token belongs
  // to the table mode the text interrupted.
  mode_ = originalMode_;
  process(mode_, t);
}

// 13.2.6.4.11 The "in caption" insertion mode
void TreeBuilder::inCaption(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  // The tag is read only for tag tokens; for other kinds `t.tag` is not set, and kNone stands in
  // so that the comparisons below can run.
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (end && tag == kCaption) {
    if (!open_.inScope(kCaption, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(kCaption);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInTable;
    return;
  }
  // A table part or the end of the table closes an open caption, and the token is then handled
  // again by the table rules. Without a caption in table scope it is ignored.
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) ||
      (end && tag == kTable)) {
    if (!open_.inScope(kCaption, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(kCaption);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInTable;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCol, kColgroup, kHtml, kTbody, kTd, kTfoot, kTh, kThead, kTr)) {
    return;
  }
  inBody(t);
}

// 13.2.6.4.12 The "in column group" insertion mode
void TreeBuilder::inColumnGroup(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      // Blanks stay in the column group, and the first other character ends it, unless the group
      // is not the current node.
      if (space.length) insertCharacters(space);
      if (t.text.length == 0) return;
      break;
    }
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag:
      if (t.tag->tag == kHtml) return inBody(t);
      if (t.tag->tag == kCol) {
        insertHtmlElement(*t.tag);
        pop();
        return;
      }
      if (t.tag->tag == kTemplate) return inHead(t);
      break;
    case Token::kEndTag:
      if (t.tag->tag == kColgroup) {
        // The current node may be a template and not a colgroup, since this mode is also used for
        // col tags directly inside a template. There is then no group to close.
        if (!isHtml(open_.current(), kColgroup)) return;
        pop();
        mode_ = Mode::kInTable;
        return;
      }
      if (t.tag->tag == kCol) return;
      if (t.tag->tag == kTemplate) return inHead(t);
      break;
    case Token::kEndOfFile:
      return inBody(t);
  }
  if (!isHtml(open_.current(), kColgroup)) {
    // Ignored one character at a time: the whitespace among them still goes in.
    if (t.kind == Token::kCharacters) {
      const Str space = keepOnlySpace(tree_, t.text);
      if (space.length) insertCharacters(space);
    }
    return;
  }
  pop();
  mode_ = Mode::kInTable;
  process(mode_, t);
}

// 13.2.6.4.13 The "in table body" insertion mode
void TreeBuilder::inTableBody(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (start && tag == kTr) {
    // Closes whatever is open above the table section, so that the row becomes its direct child. A
    // template also counts as the parent of a row.
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    insertHtmlElement(*t.tag);
    mode_ = Mode::kInRow;
    return;
  }
  if (start && oneOf(tag, kTh, kTd)) {
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    // A cell directly in a section implies a row; the token is handled again in row mode, which
    // inserts the cell.
    insertHtmlElement(kTr);
    mode_ = Mode::kInRow;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kTbody, kTfoot, kThead)) {
    if (!open_.inScope(tag, kScopeTable)) return;
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    pop();
    mode_ = Mode::kInTable;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTfoot, kThead)) ||
      (end && tag == kTable)) {
    // Some section must be open before it can be closed. Inside a template there may be none, and
    // the token is then ignored.
    if (!open_.inScope(kTbody, kScopeTable) && !open_.inScope(kThead, kScopeTable) &&
        !open_.inScope(kTfoot, kScopeTable)) {
      return;
    }
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    pop();
    mode_ = Mode::kInTable;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh, kTr)) return;
  inTable(t);
}

// 13.2.6.4.14 The "in row" insertion mode
void TreeBuilder::inRow(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (start && oneOf(tag, kTh, kTd)) {
    clearStackBackTo({kTr, kTemplate});
    insertHtmlElement(*t.tag);
    mode_ = Mode::kInCell;
    // Formatting inside the cell stays separate from that of the surroundings. Closing the cell
    // clears the list back to this marker.
    formatting_.pushMarker();
    return;
  }
  if (end && tag == kTr) {
    if (!open_.inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::kInTableBody;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTfoot, kThead, kTr)) ||
      (end && tag == kTable)) {
    // The row is closed and the token goes to the table body mode, which may close the section too
    // and pass it on to the table mode.
    if (!open_.inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::kInTableBody;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kTbody, kTfoot, kThead)) {
    // Two conditions: the named section must be open, and a row must be there to close. The token
    // then closes the section in the next mode.
    if (!open_.inScope(tag, kScopeTable) || !open_.inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::kInTableBody;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh)) return;
  inTable(t);
}

// 13.2.6.4.15 The "in cell" insertion mode
void TreeBuilder::inCell(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  auto closeCell = [this] {
    generateImpliedEndTags();
    // The nearest open cell of either kind is the one with the higher index. Popping to it removes
    // the cell itself as well.
    const int32_t cell = std::max(open_.top(kTd), open_.top(kTh));
    popUntilIndex(cell);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInRow;
  };
  if (end && oneOf(tag, kTd, kTh)) {
    if (!open_.inScope(tag, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(tag);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInRow;
    return;
  }
  if (start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) {
    // A template's content can be in this mode without a cell in scope; the tag is then ignored.
    if (!open_.inScope(kTd, kScopeTable) && !open_.inScope(kTh, kScopeTable)) return;
    closeCell();
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml)) return;
  if (end && oneOf(tag, kTable, kTbody, kTfoot, kThead, kTr)) {
    // Only the end tag of an element that is really open closes the cell. For table the token then
    // travels on through the row, section and table modes, each closing its own level.
    if (!open_.inScope(tag, kScopeTable)) return;
    closeCell();
    return process(mode_, t);
  }
  inBody(t);
}

// The "in template" insertion mode
void TreeBuilder::inTemplate(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters:
    case Token::kComment:
    case Token::kDoctype:
      return inBody(t);
    case Token::kStartTag: {
      const uint32_t tag = t.tag->tag;
      // The first tag decides what kind of content the template has: a tr means table section
      // rules, a td row rules, and anything unlisted body rules.
      Mode next;
      if (oneOf(tag, kBase, kBasefont, kBgsound, kLink, kMeta, kNoframes, kScript, kStyle,
                kTemplate, kTitle)) {
        return inHead(t);
      } else if (oneOf(tag, kCaption, kColgroup, kTbody, kTfoot, kThead)) {
        next = Mode::kInTable;
      } else if (tag == kCol) {
        next = Mode::kInColumnGroup;
      } else if (tag == kTr) {
        next = Mode::kInTableBody;
      } else if (oneOf(tag, kTd, kTh)) {
        next = Mode::kInRow;
      } else {
        next = Mode::kInBody;
      }
      // Replaces the template's entry as well as mode_, so that a nested table or template returns
      // to this same mode when it closes.
      templateModes_.back() = next;
      mode_ = next;
      return process(mode_, t);
    }
    case Token::kEndTag:
      if (t.tag->tag == kTemplate) return inHead(t);
      return;
    case Token::kEndOfFile:
      if (!templateOnStack()) {
        stopped_ = true;
        return;
      }
      // Each open template is closed in turn, and the end of the file is processed again in
      // the mode that follows, which leads back here while templates remain. The loop takes
      // the place of that recursion, which would be as deep as the templates are nested.
      if (closingTemplates_) {
        // Tells the outer loop that yet another template is open. The nested call then returns
        // without closing anything itself.
        anotherTemplate_ = true;
        return;
      }
      closingTemplates_ = true;
      do {
        anotherTemplate_ = false;
        // With two nested templates the first pass closes the inner one, and processing the end
        // again sets anotherTemplate_. The second pass closes the outer one; the token then
        // reaches the rules of the surrounding mode and the loop ends.
        popUntilTag(kTemplate);
        formatting_.clearToLastMarker();
        templateModes_.pop_back();
        resetInsertionMode();
        process(mode_, t);
      } while (anotherTemplate_);
      closingTemplates_ = false;
      return;
  }
}

// The "after body" insertion mode
void TreeBuilder::afterBody(Token& t) {
  switch (t.kind) {
    case Token::kCharacters: {
      Str rest = t.text;
      const Str space = takeLeadingSpace(tree_, rest);
      if (space.length) {
        Token ws(Token::kCharacters);
        ws.text = space;
        // Blanks after the body end tag still go in by the body rules, as the stack has not
        // changed. Only the first other character brings the mode back to the body.
        inBody(ws);
      }
      if (rest.length == 0) return;
      t.text = rest;
      break;
    }
    case Token::kComment:
      // Comments after the body belong to the html element, which is at the bottom of the stack,
      // and not to the current node.
      insertComment(t.text, open_[0]);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      break;
    case Token::kEndTag:
      if (t.tag->tag == Tag::kHtml) {
        mode_ = Mode::kAfterAfterBody;
        return;
      }
      break;
    case Token::kEndOfFile:
      stopped_ = true;
      return;
  }
  // Content after the end of the body is put into the body after all, as if its end tag had not
  // been there yet.
  mode_ = Mode::kInBody;
  process(mode_, t);
}

// The "in frameset" insertion mode
void TreeBuilder::inFrameset(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters: {
      // Only whitespace counts here; every other character is dropped on its own.
      const Str space = keepOnlySpace(tree_, t.text);
      if (space.length) insertCharacters(space);
      return;
    }
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag:
      switch (t.tag->tag) {
        case kHtml: return inBody(t);
        case kFrameset: insertHtmlElement(*t.tag); return;
        case kFrame:
          insertHtmlElement(*t.tag);
          pop();
          return;
        case kNoframes: return inHead(t);
        default: return;
      }
    case Token::kEndTag:
      if (t.tag->tag == kFrameset) {
        // Just html is left on the stack, so there is no frameset to close.
        if (open_.size() == 1) return;
        pop();
        // With framesets nested, the mode changes only when the outermost one closes.
        if (!isHtml(open_.current(), kFrameset)) mode_ = Mode::kAfterFrameset;
      }
      return;
    case Token::kEndOfFile:
      stopped_ = true;
      return;
  }
}

// The "after frameset" insertion mode
void TreeBuilder::afterFrameset(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters:
      // Text is treated as in a frameset: blanks are kept and everything else is dropped. That
      // handler does not change mode_ for characters.
      return inFrameset(t);
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag:
      if (t.tag->tag == kHtml) return inBody(t);
      if (t.tag->tag == kNoframes) return inHead(t);
      return;
    case Token::kEndTag:
      if (t.tag->tag == kHtml) mode_ = Mode::kAfterAfterFrameset;
      return;
    case Token::kEndOfFile:
      stopped_ = true;
      return;
  }
}

// The "after after body" insertion mode
void TreeBuilder::afterAfterBody(Token& t) {
  switch (t.kind) {
    case Token::kComment:
      // After the html end tag, comments become children of the document itself.
      insertComment(t.text, Tree::kDocument);
      return;
    case Token::kDoctype:
      return inBody(t);
    case Token::kCharacters: {
      Str rest = t.text;
      const Str space = takeLeadingSpace(tree_, rest);
      if (space.length) {
        Token ws(Token::kCharacters);
        ws.text = space;
        inBody(ws);
      }
      if (rest.length == 0) return;
      t.text = rest;
      break;
    }
    case Token::kStartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      break;
    case Token::kEndTag:
      break;
    case Token::kEndOfFile:
      stopped_ = true;
      return;
  }
  mode_ = Mode::kInBody;
  process(mode_, t);
}

// The "after after frameset" insertion mode
void TreeBuilder::afterAfterFrameset(Token& t) {
  switch (t.kind) {
    case Token::kComment:
      insertComment(t.text, Tree::kDocument);
      return;
    case Token::kDoctype:
      return inBody(t);
    case Token::kCharacters: {
      // Takes every blank of the run and not just the leading ones, because other characters are
      // ignored here and do not end the mode.
      const Str space = keepOnlySpace(tree_, t.text);
      if (space.length) {
        Token ws(Token::kCharacters);
        ws.text = space;
        inBody(ws);
      }
      return;
    }
    case Token::kStartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      if (t.tag->tag == Tag::kNoframes) return inHead(t);
      return;
    case Token::kEndTag:
      return;
    case Token::kEndOfFile:
      stopped_ = true;
      return;
  }
}

// Leaves foreign content: pops until the current node is HTML or a place where HTML is allowed.
// That node stays open and receives the tag that caused this.
void TreeBuilder::popToHtmlOrIntegrationPoint() {
  for (;;) {
    const uint32_t node = open_.current();
    const Node& n = tree_.node(node);
    if (n.ns == Namespace::kHtml || isIntegrationPoint(node) || isMathMlTextIntegrationPoint(n)) {
      return;
    }
    pop();
  }
}

// 13.2.6.5 The rules for parsing tokens in foreign content
void TreeBuilder::processForeign(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters:
      // Body rules drop NUL characters, but foreign content shows a replacement character for
      // them. This return leaves framesetOk_ unchanged.
      if (isNul(tree_, t.text)) {
        insertCharacters(tree_.store("\uFFFD"));
        return;
      }
      insertCharacters(t.text);
      if (framesetOk_ && !allSpace(tree_, t.text)) framesetOk_ = false;
      return;
    case Token::kComment:
      insertComment(t.text);
      return;
    case Token::kDoctype:
      return;
    case Token::kStartTag: {
      TagToken& tok = *t.tag;
      const uint32_t tag = tok.tag;
      // These HTML tags end foreign content even without a closing svg or math tag. In "<svg><p>"
      // the svg element is closed and p follows it as an HTML element.
      bool breakout =
          oneOf(tag, kB, kBig, kBlockquote, kBody, kBr, kCenter, kCode, kDd, kDiv, kDl, kDt, kEm,
                kEmbed, kH1, kH2, kH3, kH4, kH5, kH6, kHead, kHr, kI, kImg, kLi, kListing,
                kMenu, kMeta, kNobr, kOl, kP, kPre, kRuby, kS, kSmall, kSpan, kStrong, kStrike,
                kSub, kSup, kTable, kTt, kU, kUl, kVar);
      if (tag == kFont) {
        // A font tag breaks out only with one of these three attributes; without them it becomes a
        // foreign element named font.
        breakout = hasAttribute(tree_, tok, "color") || hasAttribute(tree_, tok, "face") ||
                   hasAttribute(tree_, tok, "size");
      }
      if (breakout) {
        popToHtmlOrIntegrationPoint();
        return process(mode_, t);
      }
      // The new element takes the namespace of the current node, so children of svg are SVG
      // elements and children of math are MathML.
      const Namespace ns = tree_.node(open_.current()).ns;
      adjustForeignAttributes(tok, ns);
      insertForeignElement(tok, ns);
      if (tok.selfClosing) pop();
      return;
    }
    case Token::kEndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kBr || tag == kP) {
        popToHtmlOrIntegrationPoint();
        return process(mode_, t);
      }
      // The walk down from the current node passes foreign elements only, up to the first
      // HTML one, looking for the topmost foreign element of this tag.
      const int32_t candidate = open_.topForeign(tag);
      // The match must lie above the topmost HTML element; a foreign element below that one is out
      // of reach. Index 0 is excluded so that the root is never popped by an end tag.
      if (candidate > 0 && candidate > open_.topOf(kHtmlElement)) {
        popUntilIndex(candidate);
        return;
      }
      // No foreign element matched before the first HTML one, so the end tag is handled by the
      // HTML mode in force and can close HTML elements around the foreign content.
      return process(mode_, t);
    }
    case Token::kEndOfFile:
      // dispatch sends the end of the file to the HTML rules in every case, so this branch just
      // completes the switch.
      return;
  }
}

}  // namespace vexlor::html
