#include "html/tree_builder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>
#include <tuple>

#include "base/text.h"

namespace vexlor::html {
namespace {

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }

bool startsWithIgnoringAsciiCase(std::string_view a, std::string_view lowerPrefix) {
  return a.size() >= lowerPrefix.size() &&
         equalsIgnoringAsciiCase(a.substr(0, lowerPrefix.size()), lowerPrefix);
}

template <typename... T>
bool oneOf(uint32_t tag, T... tags) {
  return ((tag == tags) || ...);
}

bool isHeading(uint32_t t) {
  using namespace Tag;
  return oneOf(t, kH1, kH2, kH3, kH4, kH5, kH6);
}

bool isSpecialHtml(uint32_t t) {
  using namespace Tag;
  switch (t) {
    case kAddress: case kApplet: case kArea: case kArticle: case kAside: case kBase:
    case kBasefont: case kBgsound: case kBlockquote: case kBody: case kBr: case kButton:
    case kCaption: case kCenter: case kCol: case kColgroup: case kDd: case kDetails: case kDir:
    case kDiv: case kDl: case kDt: case kEmbed: case kFieldset: case kFigcaption: case kFigure:
    case kFooter: case kForm: case kFrame: case kFrameset: case kH1: case kH2: case kH3:
    case kH4: case kH5: case kH6: case kHead: case kHeader: case kHgroup: case kHr: case kHtml:
    case kIframe: case kImg: case kInput: case kKeygen: case kLi: case kLink: case kListing:
    case kMain: case kMarquee: case kMenu: case kMeta: case kNav: case kNoembed: case kNoframes:
    case kNoscript: case kObject: case kOl: case kP: case kParam: case kPlaintext: case kPre:
    case kScript: case kSearch: case kSection: case kSource: case kStyle:
    case kSummary: case kTable: case kTbody: case kTd: case kTemplate: case kTextarea:
    case kTfoot: case kTh: case kThead: case kTitle: case kTr: case kTrack: case kUl: case kWbr:
    case kXmp:
      return true;
    default:
      return false;
  }
}

bool isForeignScopeBoundary(Namespace ns, uint32_t t) {
  using namespace Tag;
  if (ns == Namespace::kMathMl) return oneOf(t, kMi, kMo, kMn, kMs, kMtext, kAnnotationXml);
  if (ns == Namespace::kSvg) return oneOf(t, kForeignObject, kDesc, kTitle);
  return false;
}

bool impliesEndTag(uint32_t t) {
  using namespace Tag;
  return oneOf(t, kDd, kDt, kLi, kOptgroup, kOption, kP, kRb, kRp, kRt, kRtc);
}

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
  std::string_view local;
};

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

TreeBuilder::TreeBuilder(Tree& tree)
    : tree_(tree),
      formatting_(tree),
      selects_(tree),
      copyBudget_(std::max(tree.page().size(), kMinCopyBudget)) {
  info_.reserve(tree.nodeCapacity());
}

TreeBuilder::NodeInfo& TreeBuilder::growInfo(uint32_t node) {
  // Grown a stretch ahead so that not every new element pays for a resize.
  info_.resize(std::max<size_t>(tree_.nodeCount(), node + 1) + 1024);
  return info_[node];
}

bool TreeBuilder::isHtml(uint32_t node, uint32_t tag) const {
  const Node& n = tree_.node(node);
  return n.type == NodeType::kElement && n.ns == Namespace::kHtml && n.tag == tag;
}

namespace {

uint32_t htmlCategories(uint32_t t);

// The categories of each fixed HTML tag, worked out at startup so a lookup checks no guard.
std::array<uint16_t, Tag::kFirstDynamic> makeHtmlCategoryTable() {
  std::array<uint16_t, Tag::kFirstDynamic> t{};
  for (uint32_t tag = 0; tag < Tag::kFirstDynamic; ++tag) {
    t[tag] = static_cast<uint16_t>(htmlCategories(tag));
  }
  return t;
}

const std::array<uint16_t, Tag::kFirstDynamic> kHtmlCategoryTable = makeHtmlCategoryTable();

}  // namespace

uint32_t TreeBuilder::categoriesOf(uint32_t node) const {
  const Node& n = tree_.node(node);
  if (n.ns == Namespace::kHtml) {
    return n.tag < Tag::kFirstDynamic ? kHtmlCategoryTable[n.tag] : 1u << kHtmlElement;
  }
  uint32_t c = 0;
  if (isForeignScopeBoundary(n.ns, n.tag)) {
    c |= 1u << kScopeDefault | 1u << kSpecial | 1u << kSpecialBreaksList;
  }
  return c;
}

namespace {

// The categories kept as position stacks. The others consist of the default scope's elements
// and a few HTML tags, or of a few HTML tags only, so topOf derives them from the topmost
// elements of those tags: fewer positions to keep for every element pushed.
uint32_t htmlCategories(uint32_t t) {
  using namespace Tag;
  using C = TreeBuilder::Category;
  uint32_t c = 0;
  auto set = [&c](C k) { c |= 1u << k; };
  using enum TreeBuilder::Category;
  set(kHtmlElement);
  if (oneOf(t, kApplet, kCaption, kHtml, kTable, kTd, kTh, kMarquee, kObject, kTemplate)) {
    set(kScopeDefault);
  }
  if (isSpecialHtml(t)) {
    set(kSpecial);
    if (!oneOf(t, kAddress, kDiv, kP)) set(kSpecialBreaksList);
  }
  return c;
}

}  // namespace

void TreeBuilder::push(uint32_t node) {
  const int32_t index = static_cast<int32_t>(stack_.size());
  stack_.push_back(node);
  info(node).stackIndex = index;
  const Node& n = tree_.node(node);
  auto& byTag = n.ns == Namespace::kHtml ? htmlTagPositions_ : foreignTagPositions_;
  if (n.tag >= byTag.size()) byTag.resize(n.tag + 1);
  byTag[n.tag].push_back(index);
  const uint32_t categories = categoriesOf(node);
  stackCategories_.push_back(static_cast<uint16_t>(categories));
  for (uint32_t c = categories; c != 0; c &= c - 1) {
    categoryPositions_[std::countr_zero(c)].push_back(index);
  }
}

void TreeBuilder::pop() {
  const uint32_t node = stack_.back();
  if (selects_.sawSelectedcontent() && isHtml(node, Tag::kOption)) copySelectedOption(node);
  popEntry();
}

void TreeBuilder::insertNode(uint32_t parent, uint32_t node, uint32_t before) {
  tree_.insert(parent, node, before);
  selects_.inserted(parent, node, before);
}

void TreeBuilder::detachNode(uint32_t node) {
  selects_.detaching(node);
  tree_.detach(node);
}

void TreeBuilder::moveChildrenNode(uint32_t from, uint32_t to) {
  tree_.moveChildren(from, to);
  selects_.movedChildren(from, to);
}

bool TreeBuilder::takeCopyBudget(size_t cost) {
  if (copiesStopped_ || cost > copyBudget_) {
    copiesStopped_ = true;
    return false;
  }
  copyBudget_ -= cost;
  return true;
}

void TreeBuilder::copySelectedOption(uint32_t option) {
  const uint32_t target =
      selects_.copyTarget(option, [this](uint32_t node) { return onStack(node); });
  if (target == kNoNode || copiesStopped_) return;
  if (takeCopyBudget(selects_.copyCost(option, copyBudget_))) selects_.copyOption(option, target);
}

void TreeBuilder::popEntry() {
  const uint32_t node = stack_.back();
  const Node& n = tree_.node(node);
  auto& byTag = n.ns == Namespace::kHtml ? htmlTagPositions_ : foreignTagPositions_;
  byTag[n.tag].pop_back();
  for (uint32_t c = stackCategories_.back(); c != 0; c &= c - 1) {
    categoryPositions_[std::countr_zero(c)].pop_back();
  }
  info_[node].stackIndex = -1;
  stack_.pop_back();
  stackCategories_.pop_back();
}

void TreeBuilder::popUntilIndex(int32_t index) {
  while (static_cast<int32_t>(stack_.size()) > index) pop();
}

void TreeBuilder::popUntilTag(uint32_t tag) {
  const int32_t t = top(tag);
  if (t >= 0) popUntilIndex(t);
}

void TreeBuilder::rewriteStackFrom(int32_t index, const std::vector<uint32_t>& replacement) {
  while (static_cast<int32_t>(stack_.size()) > index) popEntry();
  for (uint32_t node : replacement) push(node);
}

void TreeBuilder::removeFromStack(uint32_t node) {
  const int32_t index = info_[node].stackIndex;
  if (index < 0) return;
  std::vector<uint32_t> above(stack_.begin() + index + 1, stack_.end());
  rewriteStackFrom(index, above);
}

void TreeBuilder::replaceAdoptedRange(int32_t first, const std::vector<uint32_t>& replacement) {
  // The range held the formatting element, the formatting elements kept above it and the
  // furthest block; it now holds the kept ones, the furthest block one place lower and the new
  // formatting element above it. Formatting elements are in no category but kHtmlElement, so
  // only the furthest block's entries and the formatting tags' entries move.
  const int32_t last = first + static_cast<int32_t>(replacement.size()) - 1;
  const uint32_t fb = stack_[last];
  for (int32_t i = first; i <= last; ++i) info_[stack_[i]].stackIndex = -1;
  for (size_t j = 0; j < replacement.size(); ++j) {
    stack_[first + j] = replacement[j];
    stackCategories_[first + j] = static_cast<uint16_t>(categoriesOf(replacement[j]));
    info(replacement[j]).stackIndex = first + static_cast<int32_t>(j);
  }
  auto move = [](PodVector<int32_t>& positions, int32_t from, int32_t to) {
    auto at = std::lower_bound(positions.begin(), positions.end(), from);
    if (at != positions.end() && *at == from) *at = to;
  };
  const Node& fbNode = tree_.node(fb);
  for (uint32_t c = categoriesOf(fb); c != 0; c &= c - 1) {
    const int k = std::countr_zero(c);
    if (k != kHtmlElement) move(categoryPositions_[k], last, last - 1);
  }
  if (fbNode.ns != Namespace::kHtml) move(categoryPositions_[kHtmlElement], last - 1, last);
  move((fbNode.ns == Namespace::kHtml ? htmlTagPositions_ : foreignTagPositions_)[fbNode.tag], last,
       last - 1);
  for (size_t j = 0; j < replacement.size(); ++j) {
    if (replacement[j] == fb) continue;
    const uint32_t tag = tree_.node(replacement[j]).tag;
    auto& positions = htmlTagPositions_[tag];
    auto slot = std::lower_bound(positions.begin(), positions.end(), first);
    for (int32_t i = first; i <= last; ++i) {
      if (stack_[i] != fb && tree_.node(stack_[i]).tag == tag) *slot++ = i;
    }
  }
}

int32_t TreeBuilder::top(uint32_t tag) const {
  if (tag >= htmlTagPositions_.size() || htmlTagPositions_[tag].empty()) return -1;
  return htmlTagPositions_[tag].back();
}

int32_t TreeBuilder::topForeign(uint32_t tag) const {
  if (tag >= foreignTagPositions_.size() || foreignTagPositions_[tag].empty()) return -1;
  return foreignTagPositions_[tag].back();
}

int32_t TreeBuilder::topOf(Category c) const {
  using namespace Tag;
  switch (c) {
    case kScopeListItem: return std::max({topOf(kScopeDefault), top(kOl), top(kUl)});
    case kScopeButton: return std::max(topOf(kScopeDefault), top(kButton));
    case kScopeTable: return std::max({top(kHtml), top(kTable), top(kTemplate)});
    case kResetsMode:
      return std::max({top(kTd), top(kTh), top(kTr), top(kTbody), top(kThead), top(kTfoot),
                       top(kCaption), top(kColgroup), top(kTable), top(kTemplate), top(kHead),
                       top(kBody), top(kFrameset), top(kHtml)});
    case kHeading: return std::max({top(kH1), top(kH2), top(kH3), top(kH4), top(kH5), top(kH6)});
    default:
      return categoryPositions_[c].empty() ? -1 : categoryPositions_[c].back();
  }
}

bool TreeBuilder::inScope(uint32_t tag, Category scope) const {
  const int32_t t = top(tag);
  return t >= 0 && t >= topOf(scope);
}

bool TreeBuilder::nodeInScope(uint32_t node) const {
  const int32_t index = info_[node].stackIndex;
  return index >= 0 && index >= topOf(kScopeDefault);
}

void TreeBuilder::generateImpliedEndTags(uint32_t except) {
  for (;;) {
    const Node& n = tree_.node(current());
    if (n.ns != Namespace::kHtml || !impliesEndTag(n.tag) || n.tag == except) return;
    pop();
  }
}

void TreeBuilder::generateAllImpliedEndTagsThoroughly() {
  using namespace Tag;
  for (;;) {
    const Node& n = tree_.node(current());
    if (n.ns != Namespace::kHtml) return;
    if (!impliesEndTag(n.tag) &&
        !oneOf(n.tag, kCaption, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) {
      return;
    }
    pop();
  }
}

void TreeBuilder::closePElement() {
  generateImpliedEndTags(Tag::kP);
  popUntilTag(Tag::kP);
}

void TreeBuilder::closePIfInButtonScope() {
  if (inScope(Tag::kP, kScopeButton)) closePElement();
}

void TreeBuilder::clearStackBackTo(std::initializer_list<uint32_t> tags) {
  for (;;) {
    const Node& n = tree_.node(current());
    if (n.ns == Namespace::kHtml &&
        (n.tag == Tag::kHtml || std::find(tags.begin(), tags.end(), n.tag) != tags.end())) {
      return;
    }
    pop();
  }
}

void TreeBuilder::resetInsertionMode() {
  using namespace Tag;
  // The walk down the stack stops at the first element of this category, so its topmost
  // member decides.
  const int32_t index = topOf(kResetsMode);
  const uint32_t node = stack_[index];
  switch (tree_.node(node).tag) {
    case kTd:
    case kTh:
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
      mode_ = head_ == kNoNode ? Mode::kBeforeHead : Mode::kAfterHead;
      return;
    default:
      mode_ = Mode::kInBody;
      return;
  }
}

TreeBuilder::Place TreeBuilder::appropriatePlace(uint32_t overrideTarget) {
  using namespace Tag;
  const uint32_t target = overrideTarget != kNoNode ? overrideTarget : current();
  Place place{target, kNoNode};
  const Node& t = tree_.node(target);
  if (fosterParenting_ && t.ns == Namespace::kHtml &&
      oneOf(t.tag, kTable, kTbody, kTfoot, kThead, kTr)) {
    const int32_t lastTemplate = top(kTemplate);
    const int32_t lastTable = top(kTable);
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
      place = {stack_[lastTemplate], kNoNode};
    } else if (lastTable < 0) {
      place = {stack_[0], kNoNode};
    } else {
      const uint32_t table = stack_[lastTable];
      const uint32_t parent = tree_.node(table).parent;
      if (parent != kNoNode) {
        place = {parent, table};
      } else {
        place = {stack_[lastTable - 1], kNoNode};
      }
    }
  }
  const Node& p = tree_.node(place.parent);
  if (p.type == NodeType::kElement && p.hasContents) {
    place = {tree_.contents(place.parent), kNoNode};
  }
  return place;
}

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
          info(element).htmlIntegrationPoint = true;
        }
      }
    }
  }
  if (ns == Namespace::kSvg &&
      (t.tag == Tag::kForeignObject || t.tag == Tag::kDesc || t.tag == Tag::kTitle)) {
    info(element).htmlIntegrationPoint = true;
  }
  return element;
}

uint32_t TreeBuilder::insertHtmlElement(const TagToken& t) {
  const Place place = appropriatePlace();
  const uint32_t element = createElement(t, Namespace::kHtml);
  insertNode(place.parent, element, place.before);
  if (selects_.any() || t.tag == Tag::kSelect) noteInserted(element, place);
  push(element);
  return element;
}

uint32_t TreeBuilder::insertHtmlElement(uint32_t tag) {
  TagToken t;
  t.tag = tag;
  return insertHtmlElement(t);
}

uint32_t TreeBuilder::insertForeignElement(const TagToken& t, Namespace ns) {
  const Place place = appropriatePlace();
  const uint32_t element = createElement(t, ns);
  insertNode(place.parent, element, place.before);
  if (selects_.any()) noteInserted(element, place);
  push(element);
  return element;
}

void TreeBuilder::insertCharacters(Str s) {
  const Place place = appropriatePlace();
  if (tree_.node(place.parent).type == NodeType::kDocument) return;
  tree_.insertText(place.parent, place.before, s);
}

void TreeBuilder::insertComment(Str data, uint32_t parent) {
  const uint32_t node = tree_.createComment(data);
  if (parent != kNoNode) {
    insertNode(parent, node, kNoNode);
    return;
  }
  const Place place = appropriatePlace();
  insertNode(place.parent, node, place.before);
}

void TreeBuilder::genericText(const TagToken& t, Tokenizer::State state) {
  insertHtmlElement(t);
  tokenizer_->setState(state);
  originalMode_ = mode_;
  mode_ = Mode::kText;
}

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

bool TreeBuilder::isHiddenInput(const TagToken& token) const {
  bool hidden = false;
  for (const Attribute& a : token.attrs) {
    if (tree_.text(a.name) == "type") {
      hidden = equalsIgnoringAsciiCase(tree_.text(a.value), "hidden");
    }
  }
  return hidden;
}

void TreeBuilder::mergeAttributes(uint32_t element, const TagToken& token) {
  if (token.attrs.empty()) return;
  // The names each of the two elements has, kept from its first merge on: checking a name
  // costs the same however many the element has.
  MergedNames& known = isHtml(element, Tag::kHtml) ? htmlNames_ : bodyNames_;
  if (known.element != element) {
    known.element = element;
    known.names.clear();
    for (const Attribute& a : tree_.attributes(element)) {
      known.names.add(a.name, a.ns, AttributeNameSet::hash(tree_.text(a.name), a.ns));
    }
  }
  scratchAttrs_.clear();
  for (const Attribute& a : token.attrs) {
    const std::string_view name = tree_.text(a.name);
    const uint32_t hash = AttributeNameSet::hash(name, a.ns);
    if (known.names.contains(tree_, name, a.ns, hash)) continue;
    known.names.add(a.name, a.ns, hash);
    scratchAttrs_.push_back(a);
  }
  tree_.addAttributes(element, scratchAttrs_);
}

void TreeBuilder::reconstructFormatting() {
  if (copiesStopped_) return;
  const FormattingList& list = formatting_;
  uint32_t e = list.lastPosition();
  if (e == kNoNode || list.nodeAt(e) == kNoNode || onStack(list.nodeAt(e))) return;
  for (uint32_t prev = list.previous(e); prev != kNoNode; prev = list.previous(e)) {
    const uint32_t node = list.nodeAt(prev);
    if (node == kNoNode || onStack(node)) break;
    e = prev;
  }
  for (; e != kNoNode; e = list.next(e)) {
    const uint32_t node = list.nodeAt(e);
    if (!takeCopyBudget(1 + tree_.node(node).attrs.count)) return;
    const uint32_t clone = cloneElement(node);
    const Place place = appropriatePlace();
    insertNode(place.parent, clone, place.before);
    if (selects_.any()) noteInserted(clone, place);
    push(clone);
    formatting_.replace(node, clone);
  }
}

bool TreeBuilder::adoptionAgency(uint32_t subject) {
  const uint32_t cur = current();
  if (isHtml(cur, subject) && !formatting_.contains(cur)) {
    pop();
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    const uint32_t fe = formatting_.lastWithTag(subject);
    if (fe == kNoNode) return false;
    if (!onStack(fe)) {
      formatting_.remove(fe);
      return true;
    }
    if (!nodeInScope(fe)) return true;
    const int32_t feIndex = info_[fe].stackIndex;
    const auto& special = categoryPositions_[kSpecial];
    const auto fbIt = std::upper_bound(special.begin(), special.end(), feIndex);
    if (fbIt == special.end()) {
      popUntilIndex(feIndex);
      formatting_.remove(fe);
      return true;
    }
    const int32_t fbIndex = *fbIt;
    const uint32_t fb = stack_[fbIndex];
    const uint32_t commonAncestor = stack_[feIndex - 1];
    // The element whose entry the new element's follows in the list; kNoNode: fe's place.
    uint32_t bookmark = kNoNode;
    std::vector<uint32_t> region(stack_.begin() + feIndex, stack_.begin() + fbIndex);
    uint32_t last = fb;
    int inner = 0;
    for (int32_t i = fbIndex - 1;; --i) {
      ++inner;
      if (i == feIndex) break;
      const uint32_t node = region[i - feIndex];
      if (inner > 3) formatting_.remove(node);
      if (!formatting_.contains(node)) {
        region[i - feIndex] = kNoNode;
        continue;
      }
      const uint32_t clone = cloneElement(node);
      selects_.setSelectOf(clone, selects_.selectOf(node));  // checked once the chain is in place
      formatting_.replace(node, clone);
      region[i - feIndex] = clone;
      if (last == fb) bookmark = clone;
      detachNode(last);
      insertNode(clone, last, kNoNode);
      last = clone;
    }
    detachNode(last);
    const Place place = appropriatePlace(commonAncestor);
    insertNode(place.parent, last, place.before);
    // A chain that moves out of a select (the select between the formatting element and the
    // furthest block) leaves the nearest selects of its subtree stale: from then on the tree
    // order finds them.
    if (selects_.any()) selects_.noteMovedChain(last, fb);
    const uint32_t fresh = cloneElement(fe);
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
    for (size_t j = 1; j < region.size(); ++j) {
      if (region[j] != kNoNode) replacement.push_back(region[j]);
    }
    replacement.push_back(fb);
    replacement.push_back(fresh);
    if (replacement.size() == region.size() + 1) {
      replaceAdoptedRange(feIndex, replacement);
    } else {
      // Elements left the stack: everything above the furthest block moves down.
      replacement.insert(replacement.end(), stack_.begin() + fbIndex + 1, stack_.end());
      rewriteStackFrom(feIndex, replacement);
    }
  }
  return true;
}

void TreeBuilder::anyOtherEndTag(uint32_t tag) {
  // The walk down the stack ends at the first element with this tag or the first special one.
  const int32_t t = top(tag);
  if (t < 0 || t < topOf(kSpecial)) return;
  generateImpliedEndTags(tag);
  popUntilIndex(t);
}

// ---- Token entry points ----

void TreeBuilder::doctype(const DoctypeToken& token) {
  skipNewline_ = false;
  Token t(Token::kDoctype);
  t.doctype = &token;
  dispatch(t);
}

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
    while (!stack_.empty()) pop();
    return;
  }
  stack_.clear();
  stackCategories_.clear();
  for (auto& positions : htmlTagPositions_) positions.clear();
  for (auto& positions : foreignTagPositions_) positions.clear();
  for (auto& positions : categoryPositions_) positions.clear();
}

bool TreeBuilder::cdataAllowed() {
  return !stack_.empty() && tree_.node(current()).ns != Namespace::kHtml;
}

void TreeBuilder::dispatch(Token& t) {
  if (stopped_) return;
  bool htmlRules = stack_.empty() || t.kind == Token::kEndOfFile;
  if (!htmlRules) {
    const uint32_t node = current();
    const Node& n = tree_.node(node);
    if (n.ns == Namespace::kHtml) {
      htmlRules = true;
    } else {
      using namespace Tag;
      const bool mathmlTextPoint =
          n.ns == Namespace::kMathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext);
      if (mathmlTextPoint) {
        if (t.kind == Token::kCharacters) htmlRules = true;
        if (t.kind == Token::kStartTag && !oneOf(t.tag->tag, kMglyph, kMalignmark)) {
          htmlRules = true;
        }
      }
      if (n.ns == Namespace::kMathMl && n.tag == kAnnotationXml && t.kind == Token::kStartTag &&
          t.tag->tag == kSvg) {
        htmlRules = true;
      }
      if (info_[node].htmlIntegrationPoint &&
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
  Str space{run.offset, static_cast<uint32_t>(n)};
  run.offset += static_cast<uint32_t>(n);
  run.length -= static_cast<uint32_t>(n);
  return space;
}

bool allSpace(const Tree& tree, Str run) {
  for (char c : tree.text(run)) {
    if (!isSpace(c)) return false;
  }
  return true;
}

bool isNul(const Tree& tree, Str run) { return run.length > 0 && tree.text(run)[0] == 0; }

bool hasAttribute(const Tree& tree, const TagToken& t, std::string_view name) {
  for (const Attribute& a : t.attrs) {
    if (tree.text(a.name) == name) return true;
  }
  return false;
}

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

void TreeBuilder::initial(Token& t) {
  if (t.kind == Token::kCharacters) {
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
  quirks_ = true;
  mode_ = Mode::kBeforeHtml;
  process(mode_, t);
}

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
        const uint32_t html = createElement(*t.tag, Namespace::kHtml);
        insertNode(Tree::kDocument, html, kNoNode);
        push(html);
        mode_ = Mode::kBeforeHead;
        return;
      }
      break;
    case Token::kEndTag:
      if (!oneOf(t.tag->tag, Tag::kHead, Tag::kBody, Tag::kHtml, Tag::kBr)) return;
      break;
    case Token::kEndOfFile:
      break;
  }
  TagToken html;
  html.tag = Tag::kHtml;
  const uint32_t element = createElement(html, Namespace::kHtml);
  insertNode(Tree::kDocument, element, kNoNode);
  push(element);
  mode_ = Mode::kBeforeHead;
  process(mode_, t);
}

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
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      if (t.tag->tag == Tag::kHead) {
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
  head_ = insertHtmlElement(Tag::kHead);
  mode_ = Mode::kInHead;
  process(mode_, t);
}

void TreeBuilder::inHead(Token& t) {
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
      if (oneOf(tag, kBase, kBasefont, kBgsound, kLink, kMeta)) {
        insertHtmlElement(*t.tag);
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
        formatting_.pushMarker();
        framesetOk_ = false;
        mode_ = Mode::kInTemplate;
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
  pop();
  mode_ = Mode::kAfterHead;
  process(mode_, t);
}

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
      if (t.tag->tag != kBr) return;
      break;
    case Token::kComment:
      return inHead(t);
    case Token::kCharacters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) {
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
  pop();
  mode_ = Mode::kInHead;
  process(mode_, t);
}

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
        push(head_);
        inHead(t);
        removeFromStack(head_);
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
  insertHtmlElement(kBody);
  mode_ = Mode::kInBody;
  process(mode_, t);
}

void TreeBuilder::inBody(Token& t) {
  switch (t.kind) {
    case Token::kCharacters:
      if (isNul(tree_, t.text)) return;
      reconstructFormatting();
      insertCharacters(t.text);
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
      if (!templateModes_.empty()) return inTemplate(t);
      stopped_ = true;
      return;
  }
}

void TreeBuilder::inBodyStartTag(Token& t) {
  using namespace Tag;
  TagToken& tok = *t.tag;
  const uint32_t tag = tok.tag;
  switch (tag) {
    case kHtml:
      if (templateOnStack()) return;
      mergeAttributes(stack_[0], tok);
      return;
    case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
    case kScript: case kStyle: case kTemplate: case kTitle:
      return inHead(t);
    case kBody:
      if (stack_.size() < 2 || !isHtml(stack_[1], kBody) || templateOnStack()) return;
      framesetOk_ = false;
      mergeAttributes(stack_[1], tok);
      return;
    case kFrameset: {
      if (stack_.size() < 2 || !isHtml(stack_[1], kBody) || !framesetOk_) return;
      detachNode(stack_[1]);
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
      const Node& cur = tree_.node(current());
      if (cur.ns == Namespace::kHtml && isHeading(cur.tag)) pop();
      insertHtmlElement(tok);
      return;
    }
    case kPre: case kListing:
      closePIfInButtonScope();
      insertHtmlElement(tok);
      skipNewline_ = true;
      framesetOk_ = false;
      return;
    case kForm:
      if (form_ != kNoNode && !templateOnStack()) return;
      closePIfInButtonScope();
      {
        const uint32_t form = insertHtmlElement(tok);
        if (!templateOnStack()) form_ = form;
      }
      return;
    case kLi: case kDd: case kDt: {
      framesetOk_ = false;
      const int32_t stop = topOf(kSpecialBreaksList);
      if (stop >= 0) {
        const uint32_t node = stack_[stop];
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
      if (inScope(kButton, kScopeDefault)) {
        generateImpliedEndTags();
        popUntilTag(kButton);
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      framesetOk_ = false;
      return;
    case kA: {
      if (const uint32_t e = formatting_.lastWithTag(kA); e != kNoNode) {
        if (!adoptionAgency(kA)) anyOtherEndTag(kA);
        formatting_.remove(e);
        removeFromStack(e);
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
      if (inScope(kNobr, kScopeDefault)) {
        if (!adoptionAgency(kNobr)) anyOtherEndTag(kNobr);
        reconstructFormatting();
      }
      formatting_.push(insertHtmlElement(tok));
      return;
    case kApplet: case kMarquee: case kObject:
      reconstructFormatting();
      insertHtmlElement(tok);
      formatting_.pushMarker();
      framesetOk_ = false;
      return;
    case kTable:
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
      if (inScope(kSelect, kScopeDefault)) popUntilTag(kSelect);
      reconstructFormatting();
      insertHtmlElement(tok);
      pop();
      if (!isHiddenInput(tok)) framesetOk_ = false;
      return;
    }
    case kParam: case kSource: case kTrack:
      insertHtmlElement(tok);
      pop();
      return;
    case kHr:
      closePIfInButtonScope();
      if (inScope(kSelect, kScopeDefault)) generateImpliedEndTags();
      insertHtmlElement(tok);
      pop();
      framesetOk_ = false;
      return;
    case kImage:
      tok.tag = kImg;
      return inBodyStartTag(t);
    case kTextarea:
      insertHtmlElement(tok);
      skipNewline_ = true;
      tokenizer_->setState(Tokenizer::State::kRcdata);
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
      if (inScope(kSelect, kScopeDefault)) {
        popUntilTag(kSelect);
        return;
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      framesetOk_ = false;
      return;
    case kOption:
      if (inScope(kSelect, kScopeDefault)) {
        generateImpliedEndTags(kOptgroup);
      } else if (isHtml(current(), kOption)) {
        pop();
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      return;
    case kOptgroup:
      if (inScope(kSelect, kScopeDefault)) {
        generateImpliedEndTags();
      } else if (isHtml(current(), kOption)) {
        pop();
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      return;
    case kRb: case kRtc:
      if (inScope(kRuby, kScopeDefault)) generateImpliedEndTags();
      insertHtmlElement(tok);
      return;
    case kRp: case kRt:
      if (inScope(kRuby, kScopeDefault)) generateImpliedEndTags(kRtc);
      insertHtmlElement(tok);
      return;
    case kMath: case kSvg: {
      const Namespace ns = tag == kMath ? Namespace::kMathMl : Namespace::kSvg;
      reconstructFormatting();
      adjustForeignAttributes(tok, ns);
      insertForeignElement(tok, ns);
      if (tok.selfClosing) pop();
      return;
    }
    case kCaption: case kCol: case kColgroup: case kFrame: case kHead: case kTbody: case kTd:
    case kTfoot: case kTh: case kThead: case kTr:
      return;
    default:
      reconstructFormatting();
      insertHtmlElement(tok);
      return;
  }
}

void TreeBuilder::inBodyEndTag(Token& t) {
  using namespace Tag;
  const uint32_t tag = t.tag->tag;
  switch (tag) {
    case kTemplate: return inHead(t);
    case kBody:
      if (!inScope(kBody, kScopeDefault)) return;
      mode_ = Mode::kAfterBody;
      return;
    case kHtml:
      if (!inScope(kBody, kScopeDefault)) return;
      mode_ = Mode::kAfterBody;
      return process(mode_, t);
    case kAddress: case kArticle: case kAside: case kBlockquote: case kButton: case kCenter:
    case kDetails: case kDialog: case kDir: case kDiv: case kDl: case kFieldset:
    case kFigcaption: case kFigure: case kFooter: case kHeader: case kHgroup: case kListing:
    case kMain: case kMenu: case kNav: case kOl: case kPre: case kSearch: case kSection:
    case kSelect: case kSummary: case kUl:
      if (!inScope(tag, kScopeDefault)) return;
      generateImpliedEndTags();
      popUntilTag(tag);
      return;
    case kForm:
      if (!templateOnStack()) {
        const uint32_t node = form_;
        form_ = kNoNode;
        if (node == kNoNode || !nodeInScope(node)) return;
        generateImpliedEndTags();
        removeFromStack(node);
      } else {
        if (!inScope(kForm, kScopeDefault)) return;
        generateImpliedEndTags();
        popUntilTag(kForm);
      }
      return;
    case kP:
      if (!inScope(kP, kScopeButton)) insertHtmlElement(kP);
      closePElement();
      return;
    case kLi:
      if (!inScope(kLi, kScopeListItem)) return;
      generateImpliedEndTags(kLi);
      popUntilTag(kLi);
      return;
    case kDd: case kDt:
      if (!inScope(tag, kScopeDefault)) return;
      generateImpliedEndTags(tag);
      popUntilTag(tag);
      return;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6: {
      const int32_t heading = topOf(kHeading);
      if (heading < 0 || heading < topOf(kScopeDefault)) return;
      generateImpliedEndTags();
      popUntilIndex(topOf(kHeading));
      return;
    }
    case kA: case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kNobr: case kS:
    case kSmall: case kStrike: case kStrong: case kTt: case kU:
      if (!adoptionAgency(tag)) anyOtherEndTag(tag);
      return;
    case kApplet: case kMarquee: case kObject:
      if (!inScope(tag, kScopeDefault)) return;
      generateImpliedEndTags();
      popUntilTag(tag);
      formatting_.clearToLastMarker();
      return;
    case kBr: {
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

void TreeBuilder::text(Token& t) {
  switch (t.kind) {
    case Token::kCharacters:
      insertCharacters(t.text);
      return;
    case Token::kEndOfFile:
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

void TreeBuilder::inTable(Token& t) {
  using namespace Tag;
  auto anythingElse = [this, &t] {
    fosterParenting_ = true;
    inBody(t);
    fosterParenting_ = false;
  };
  switch (t.kind) {
    case Token::kCharacters: {
      const Node& cur = tree_.node(current());
      if (cur.ns == Namespace::kHtml &&
          oneOf(cur.tag, kTable, kTbody, kTemplate, kTfoot, kThead, kTr)) {
        pendingTableText_.clear();
        pendingTableTextHasNonSpace_ = false;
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
          insertHtmlElement(kTbody);
          mode_ = Mode::kInTableBody;
          return process(mode_, t);
        case kTable:
          if (!inScope(kTable, kScopeTable)) return;
          popUntilTag(kTable);
          resetInsertionMode();
          return process(mode_, t);
        case kStyle: case kScript: case kTemplate:
          return inHead(t);
        case kInput: {
          if (!isHiddenInput(*t.tag)) return anythingElse();
          insertHtmlElement(*t.tag);
          pop();
          return;
        }
        case kForm:
          if (templateOnStack() || form_ != kNoNode) return;
          form_ = insertHtmlElement(*t.tag);
          pop();
          return;
        default:
          return anythingElse();
      }
    }
    case Token::kEndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kTable) {
        if (!inScope(kTable, kScopeTable)) return;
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

void TreeBuilder::inTableText(Token& t) {
  if (t.kind == Token::kCharacters) {
    if (isNul(tree_, t.text)) return;
    pendingTableText_.push_back(t.text);
    if (!pendingTableTextHasNonSpace_ && !allSpace(tree_, t.text)) {
      pendingTableTextHasNonSpace_ = true;
    }
    return;
  }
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
  mode_ = originalMode_;
  process(mode_, t);
}

void TreeBuilder::inCaption(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (end && tag == kCaption) {
    if (!inScope(kCaption, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(kCaption);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInTable;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) ||
      (end && tag == kTable)) {
    if (!inScope(kCaption, kScopeTable)) return;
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

void TreeBuilder::inColumnGroup(Token& t) {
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
        if (!isHtml(current(), kColgroup)) return;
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
  if (!isHtml(current(), kColgroup)) {
    // Ignored one character at a time: the whitespace among them still goes in.
    if (t.kind == Token::kCharacters) {
      std::string space;
      for (char c : tree_.text(t.text)) {
        if (isSpace(c)) space.push_back(c);
      }
      if (!space.empty()) insertCharacters(tree_.store(space));
    }
    return;
  }
  pop();
  mode_ = Mode::kInTable;
  process(mode_, t);
}

void TreeBuilder::inTableBody(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (start && tag == kTr) {
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    insertHtmlElement(*t.tag);
    mode_ = Mode::kInRow;
    return;
  }
  if (start && oneOf(tag, kTh, kTd)) {
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    insertHtmlElement(kTr);
    mode_ = Mode::kInRow;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kTbody, kTfoot, kThead)) {
    if (!inScope(tag, kScopeTable)) return;
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    pop();
    mode_ = Mode::kInTable;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTfoot, kThead)) ||
      (end && tag == kTable)) {
    if (!inScope(kTbody, kScopeTable) && !inScope(kThead, kScopeTable) &&
        !inScope(kTfoot, kScopeTable)) {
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

void TreeBuilder::inRow(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (start && oneOf(tag, kTh, kTd)) {
    clearStackBackTo({kTr, kTemplate});
    insertHtmlElement(*t.tag);
    mode_ = Mode::kInCell;
    formatting_.pushMarker();
    return;
  }
  if (end && tag == kTr) {
    if (!inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::kInTableBody;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTfoot, kThead, kTr)) ||
      (end && tag == kTable)) {
    if (!inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::kInTableBody;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kTbody, kTfoot, kThead)) {
    if (!inScope(tag, kScopeTable) || !inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::kInTableBody;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh)) return;
  inTable(t);
}

void TreeBuilder::inCell(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::kStartTag;
  const bool end = t.kind == Token::kEndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  auto closeCell = [this] {
    generateImpliedEndTags();
    const int32_t cell = std::max(top(kTd), top(kTh));
    popUntilIndex(cell);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInRow;
  };
  if (end && oneOf(tag, kTd, kTh)) {
    if (!inScope(tag, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(tag);
    formatting_.clearToLastMarker();
    mode_ = Mode::kInRow;
    return;
  }
  if (start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) {
    if (!inScope(kTd, kScopeTable) && !inScope(kTh, kScopeTable)) return;
    closeCell();
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml)) return;
  if (end && oneOf(tag, kTable, kTbody, kTfoot, kThead, kTr)) {
    if (!inScope(tag, kScopeTable)) return;
    closeCell();
    return process(mode_, t);
  }
  inBody(t);
}

void TreeBuilder::inTemplate(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters:
    case Token::kComment:
    case Token::kDoctype:
      return inBody(t);
    case Token::kStartTag: {
      const uint32_t tag = t.tag->tag;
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
        anotherTemplate_ = true;
        return;
      }
      closingTemplates_ = true;
      do {
        anotherTemplate_ = false;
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

void TreeBuilder::afterBody(Token& t) {
  switch (t.kind) {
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
    case Token::kComment:
      insertComment(t.text, stack_[0]);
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
  mode_ = Mode::kInBody;
  process(mode_, t);
}

void TreeBuilder::inFrameset(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters: {
      // Only whitespace counts here; every other character is dropped on its own.
      std::string space;
      for (char c : tree_.text(t.text)) {
        if (isSpace(c)) space.push_back(c);
      }
      if (space.size() == t.text.length) {
        insertCharacters(t.text);
      } else if (!space.empty()) {
        insertCharacters(tree_.store(space));
      }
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
        if (stack_.size() == 1) return;
        pop();
        if (!isHtml(current(), kFrameset)) mode_ = Mode::kAfterFrameset;
      }
      return;
    case Token::kEndOfFile:
      stopped_ = true;
      return;
  }
}

void TreeBuilder::afterFrameset(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters:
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

void TreeBuilder::afterAfterBody(Token& t) {
  switch (t.kind) {
    case Token::kComment:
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

void TreeBuilder::afterAfterFrameset(Token& t) {
  switch (t.kind) {
    case Token::kComment:
      insertComment(t.text, Tree::kDocument);
      return;
    case Token::kDoctype:
      return inBody(t);
    case Token::kCharacters: {
      std::string space;
      for (char c : tree_.text(t.text)) {
        if (isSpace(c)) space.push_back(c);
      }
      if (!space.empty()) {
        Token ws(Token::kCharacters);
        ws.text = tree_.store(space);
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

void TreeBuilder::processForeign(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::kCharacters:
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
      bool breakout =
          oneOf(tag, kB, kBig, kBlockquote, kBody, kBr, kCenter, kCode, kDd, kDiv, kDl, kDt, kEm,
                kEmbed, kH1, kH2, kH3, kH4, kH5, kH6, kHead, kHr, kI, kImg, kLi, kListing,
                kMenu, kMeta, kNobr, kOl, kP, kPre, kRuby, kS, kSmall, kSpan, kStrong, kStrike,
                kSub, kSup, kTable, kTt, kU, kUl, kVar);
      if (tag == kFont) {
        breakout = hasAttribute(tree_, tok, "color") || hasAttribute(tree_, tok, "face") ||
                   hasAttribute(tree_, tok, "size");
      }
      if (breakout) {
        for (;;) {
          const uint32_t node = current();
          const Node& n = tree_.node(node);
          if (n.ns == Namespace::kHtml || info_[node].htmlIntegrationPoint ||
              (n.ns == Namespace::kMathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext))) {
            break;
          }
          pop();
        }
        return process(mode_, t);
      }
      const Namespace ns = tree_.node(current()).ns;
      adjustForeignAttributes(tok, ns);
      insertForeignElement(tok, ns);
      if (tok.selfClosing) pop();
      return;
    }
    case Token::kEndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kBr || tag == kP) {
        for (;;) {
          const uint32_t node = current();
          const Node& n = tree_.node(node);
          if (n.ns == Namespace::kHtml || info_[node].htmlIntegrationPoint ||
              (n.ns == Namespace::kMathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext))) {
            break;
          }
          pop();
        }
        return process(mode_, t);
      }
      // The walk down from the current node passes foreign elements only, up to the first
      // HTML one, looking for the topmost foreign element of this tag.
      const int32_t candidate = topForeign(tag);
      if (candidate > 0 && candidate > topOf(kHtmlElement)) {
        popUntilIndex(candidate);
        return;
      }
      return process(mode_, t);
    }
    case Token::kEndOfFile:
      return;
  }
}

}  // namespace vexlor::html
