#include "html/tree_builder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>
#include <tuple>

#include "base/text.h"

namespace vexlor::html {
namespace {

bool isSpace(char16_t c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }

bool startsWithIgnoringAsciiCase(std::u16string_view a, std::u16string_view lower_prefix) {
  return a.size() >= lower_prefix.size() &&
         equalsIgnoringAsciiCase(a.substr(0, lower_prefix.size()), lower_prefix);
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
  if (ns == Namespace::MathMl) return oneOf(t, kMi, kMo, kMn, kMs, kMtext, kAnnotationXml);
  if (ns == Namespace::Svg) return oneOf(t, kForeignObject, kDesc, kTitle);
  return false;
}

bool impliesEndTag(uint32_t t) {
  using namespace Tag;
  return oneOf(t, kDd, kDt, kLi, kOptgroup, kOption, kP, kRb, kRp, kRt, kRtc);
}

struct NameMap {
  std::u16string_view from;
  std::string_view to;
};

constexpr NameMap kSvgAttributes[] = {
    {u"attributename", "attributeName"}, {u"attributetype", "attributeType"},
    {u"basefrequency", "baseFrequency"}, {u"baseprofile", "baseProfile"},
    {u"calcmode", "calcMode"}, {u"clippathunits", "clipPathUnits"},
    {u"diffuseconstant", "diffuseConstant"}, {u"edgemode", "edgeMode"},
    {u"filterunits", "filterUnits"}, {u"glyphref", "glyphRef"},
    {u"gradienttransform", "gradientTransform"}, {u"gradientunits", "gradientUnits"},
    {u"kernelmatrix", "kernelMatrix"}, {u"kernelunitlength", "kernelUnitLength"},
    {u"keypoints", "keyPoints"}, {u"keysplines", "keySplines"}, {u"keytimes", "keyTimes"},
    {u"lengthadjust", "lengthAdjust"}, {u"limitingconeangle", "limitingConeAngle"},
    {u"markerheight", "markerHeight"}, {u"markerunits", "markerUnits"},
    {u"markerwidth", "markerWidth"}, {u"maskcontentunits", "maskContentUnits"},
    {u"maskunits", "maskUnits"}, {u"numoctaves", "numOctaves"}, {u"pathlength", "pathLength"},
    {u"patterncontentunits", "patternContentUnits"}, {u"patterntransform", "patternTransform"},
    {u"patternunits", "patternUnits"}, {u"pointsatx", "pointsAtX"}, {u"pointsaty", "pointsAtY"},
    {u"pointsatz", "pointsAtZ"}, {u"preservealpha", "preserveAlpha"},
    {u"preserveaspectratio", "preserveAspectRatio"}, {u"primitiveunits", "primitiveUnits"},
    {u"refx", "refX"}, {u"refy", "refY"}, {u"repeatcount", "repeatCount"},
    {u"repeatdur", "repeatDur"}, {u"requiredextensions", "requiredExtensions"},
    {u"requiredfeatures", "requiredFeatures"}, {u"specularconstant", "specularConstant"},
    {u"specularexponent", "specularExponent"}, {u"spreadmethod", "spreadMethod"},
    {u"startoffset", "startOffset"}, {u"stddeviation", "stdDeviation"},
    {u"stitchtiles", "stitchTiles"}, {u"surfacescale", "surfaceScale"},
    {u"systemlanguage", "systemLanguage"}, {u"tablevalues", "tableValues"},
    {u"targetx", "targetX"}, {u"targety", "targetY"}, {u"textlength", "textLength"},
    {u"viewbox", "viewBox"}, {u"viewtarget", "viewTarget"},
    {u"xchannelselector", "xChannelSelector"}, {u"ychannelselector", "yChannelSelector"},
    {u"zoomandpan", "zoomAndPan"},
};

struct ForeignAttribute {
  std::u16string_view from;
  AttrNamespace ns;
  std::string_view local;
};

constexpr ForeignAttribute kForeignAttributes[] = {
    {u"xlink:actuate", AttrNamespace::XLink, "actuate"},
    {u"xlink:arcrole", AttrNamespace::XLink, "arcrole"},
    {u"xlink:href", AttrNamespace::XLink, "href"},
    {u"xlink:role", AttrNamespace::XLink, "role"},
    {u"xlink:show", AttrNamespace::XLink, "show"},
    {u"xlink:title", AttrNamespace::XLink, "title"},
    {u"xlink:type", AttrNamespace::XLink, "type"},
    {u"xml:lang", AttrNamespace::Xml, "lang"},
    {u"xml:space", AttrNamespace::Xml, "space"},
    {u"xmlns", AttrNamespace::Xmlns, "xmlns"},
    {u"xmlns:xlink", AttrNamespace::Xmlns, "xlink"},
};

}  // namespace

TreeBuilder::TreeBuilder(Tree& tree)
    : tree_(tree),
      formatting_(tree),
      selects_(tree),
      copy_budget_(std::max(tree.page().size(), kMinCopyBudget)) {
  info_.reserve(tree.nodeCapacity());
}

TreeBuilder::NodeInfo& TreeBuilder::growInfo(uint32_t node) {
  // Grown a stretch ahead so that not every new element pays for a resize.
  info_.resize(std::max<size_t>(tree_.nodeCount(), node + 1) + 1024);
  return info_[node];
}

bool TreeBuilder::isHtml(uint32_t node, uint32_t tag) const {
  const Node& n = tree_.node(node);
  return n.type == NodeType::Element && n.ns == Namespace::Html && n.tag == tag;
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
  if (n.ns == Namespace::Html) {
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
  info(node).stack_index = index;
  const Node& n = tree_.node(node);
  auto& by_tag = n.ns == Namespace::Html ? html_tag_positions_ : foreign_tag_positions_;
  if (n.tag >= by_tag.size()) by_tag.resize(n.tag + 1);
  by_tag[n.tag].push_back(index);
  const uint32_t categories = categoriesOf(node);
  stack_categories_.push_back(static_cast<uint16_t>(categories));
  for (uint32_t c = categories; c != 0; c &= c - 1) {
    category_positions_[std::countr_zero(c)].push_back(index);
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
  if (copies_stopped_ || cost > copy_budget_) {
    copies_stopped_ = true;
    return false;
  }
  copy_budget_ -= cost;
  return true;
}

void TreeBuilder::copySelectedOption(uint32_t option) {
  const uint32_t target =
      selects_.copyTarget(option, [this](uint32_t node) { return onStack(node); });
  if (target == kNoNode || copies_stopped_) return;
  if (takeCopyBudget(selects_.copyCost(option, copy_budget_))) selects_.copyOption(option, target);
}

void TreeBuilder::popEntry() {
  const uint32_t node = stack_.back();
  const Node& n = tree_.node(node);
  auto& by_tag = n.ns == Namespace::Html ? html_tag_positions_ : foreign_tag_positions_;
  by_tag[n.tag].pop_back();
  for (uint32_t c = stack_categories_.back(); c != 0; c &= c - 1) {
    category_positions_[std::countr_zero(c)].pop_back();
  }
  info_[node].stack_index = -1;
  stack_.pop_back();
  stack_categories_.pop_back();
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
  const int32_t index = info_[node].stack_index;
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
  for (int32_t i = first; i <= last; ++i) info_[stack_[i]].stack_index = -1;
  for (size_t j = 0; j < replacement.size(); ++j) {
    stack_[first + j] = replacement[j];
    stack_categories_[first + j] = static_cast<uint16_t>(categoriesOf(replacement[j]));
    info(replacement[j]).stack_index = first + static_cast<int32_t>(j);
  }
  auto move = [](PodVector<int32_t>& positions, int32_t from, int32_t to) {
    auto at = std::lower_bound(positions.begin(), positions.end(), from);
    if (at != positions.end() && *at == from) *at = to;
  };
  const Node& fb_node = tree_.node(fb);
  for (uint32_t c = categoriesOf(fb); c != 0; c &= c - 1) {
    const int k = std::countr_zero(c);
    if (k != kHtmlElement) move(category_positions_[k], last, last - 1);
  }
  if (fb_node.ns != Namespace::Html) move(category_positions_[kHtmlElement], last - 1, last);
  move((fb_node.ns == Namespace::Html ? html_tag_positions_ : foreign_tag_positions_)[fb_node.tag],
       last, last - 1);
  for (size_t j = 0; j < replacement.size(); ++j) {
    if (replacement[j] == fb) continue;
    const uint32_t tag = tree_.node(replacement[j]).tag;
    auto& positions = html_tag_positions_[tag];
    auto slot = std::lower_bound(positions.begin(), positions.end(), first);
    for (int32_t i = first; i <= last; ++i) {
      if (stack_[i] != fb && tree_.node(stack_[i]).tag == tag) *slot++ = i;
    }
  }
}

int32_t TreeBuilder::top(uint32_t tag) const {
  if (tag >= html_tag_positions_.size() || html_tag_positions_[tag].empty()) return -1;
  return html_tag_positions_[tag].back();
}

int32_t TreeBuilder::topForeign(uint32_t tag) const {
  if (tag >= foreign_tag_positions_.size() || foreign_tag_positions_[tag].empty()) return -1;
  return foreign_tag_positions_[tag].back();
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
    default: return category_positions_[c].empty() ? -1 : category_positions_[c].back();
  }
}

bool TreeBuilder::inScope(uint32_t tag, Category scope) const {
  const int32_t t = top(tag);
  return t >= 0 && t >= topOf(scope);
}

bool TreeBuilder::nodeInScope(uint32_t node) const {
  const int32_t index = info_[node].stack_index;
  return index >= 0 && index >= topOf(kScopeDefault);
}

void TreeBuilder::generateImpliedEndTags(uint32_t except) {
  for (;;) {
    const Node& n = tree_.node(current());
    if (n.ns != Namespace::Html || !impliesEndTag(n.tag) || n.tag == except) return;
    pop();
  }
}

void TreeBuilder::generateAllImpliedEndTagsThoroughly() {
  using namespace Tag;
  for (;;) {
    const Node& n = tree_.node(current());
    if (n.ns != Namespace::Html) return;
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
    if (n.ns == Namespace::Html &&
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
      mode_ = index == 0 ? Mode::InBody : Mode::InCell;
      return;
    case kTr: mode_ = Mode::InRow; return;
    case kTbody:
    case kThead:
    case kTfoot: mode_ = Mode::InTableBody; return;
    case kCaption: mode_ = Mode::InCaption; return;
    case kColgroup: mode_ = Mode::InColumnGroup; return;
    case kTable: mode_ = Mode::InTable; return;
    case kTemplate: mode_ = template_modes_.back(); return;
    case kHead: mode_ = index == 0 ? Mode::InBody : Mode::InHead; return;
    case kBody: mode_ = Mode::InBody; return;
    case kFrameset: mode_ = Mode::InFrameset; return;
    case kHtml: mode_ = head_ == kNoNode ? Mode::BeforeHead : Mode::AfterHead; return;
    default: mode_ = Mode::InBody; return;
  }
}

TreeBuilder::Place TreeBuilder::appropriatePlace(uint32_t override_target) {
  using namespace Tag;
  const uint32_t target = override_target != kNoNode ? override_target : current();
  Place place{target, kNoNode};
  const Node& t = tree_.node(target);
  if (foster_parenting_ && t.ns == Namespace::Html &&
      oneOf(t.tag, kTable, kTbody, kTfoot, kThead, kTr)) {
    const int32_t last_template = top(kTemplate);
    const int32_t last_table = top(kTable);
    if (last_template >= 0 && (last_table < 0 || last_template > last_table)) {
      place = {stack_[last_template], kNoNode};
    } else if (last_table < 0) {
      place = {stack_[0], kNoNode};
    } else {
      const uint32_t table = stack_[last_table];
      const uint32_t parent = tree_.node(table).parent;
      if (parent != kNoNode) {
        place = {parent, table};
      } else {
        place = {stack_[last_table - 1], kNoNode};
      }
    }
  }
  const Node& p = tree_.node(place.parent);
  if (p.type == NodeType::Element && p.has_contents) {
    place = {tree_.contents(place.parent), kNoNode};
  }
  return place;
}

uint32_t TreeBuilder::createElement(const TagToken& t, Namespace ns) {
  const uint32_t element =
      tree_.createElement(ns, t.tag, t.attrs, ns == Namespace::Html && t.tag == Tag::kTemplate);
  if (ns == Namespace::Html && t.tag == Tag::kSelectedcontent) selects_.selectedcontentMade();
  if (ns == Namespace::MathMl && t.tag == Tag::kAnnotationXml) {
    for (const Attribute& a : t.attrs) {
      if (a.ns == AttrNamespace::None && tree_.text(a.name) == u"encoding") {
        const std::u16string_view v = tree_.text(a.value);
        if (equalsIgnoringAsciiCase(v, u"text/html") ||
            equalsIgnoringAsciiCase(v, u"application/xhtml+xml")) {
          info(element).html_integration_point = true;
        }
      }
    }
  }
  if (ns == Namespace::Svg && (t.tag == Tag::kForeignObject || t.tag == Tag::kDesc ||
                               t.tag == Tag::kTitle)) {
    info(element).html_integration_point = true;
  }
  return element;
}

uint32_t TreeBuilder::insertHtmlElement(const TagToken& t) {
  const Place place = appropriatePlace();
  const uint32_t element = createElement(t, Namespace::Html);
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
  if (tree_.node(place.parent).type == NodeType::Document) return;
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
  original_mode_ = mode_;
  mode_ = Mode::Text;
}

void TreeBuilder::adjustForeignAttributes(TagToken& t, Namespace ns) {
  for (Attribute& a : t.attrs) {
    // Storing a new name may move the buffer `name` points into, so each branch that stores
    // is the last to read it.
    const std::u16string_view name = tree_.text(a.name);
    if (ns == Namespace::MathMl && name == u"definitionurl") {
      a.name = tree_.storeAscii("definitionURL");
      continue;
    }
    if (ns == Namespace::Svg) {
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
    if (tree_.text(a.name) == u"type") {
      hidden = equalsIgnoringAsciiCase(tree_.text(a.value), u"hidden");
    }
  }
  return hidden;
}

void TreeBuilder::mergeAttributes(uint32_t element, const TagToken& token) {
  if (token.attrs.empty()) return;
  // The names each of the two elements has, kept from its first merge on: checking a name
  // costs the same however many the element has.
  MergedNames& known = isHtml(element, Tag::kHtml) ? html_names_ : body_names_;
  if (known.element != element) {
    known.element = element;
    known.names.clear();
    for (const Attribute& a : tree_.attributes(element)) {
      known.names.add(a.name, a.ns, AttributeNameSet::hash(tree_.text(a.name), a.ns));
    }
  }
  scratch_attrs_.clear();
  for (const Attribute& a : token.attrs) {
    const std::u16string_view name = tree_.text(a.name);
    const uint32_t hash = AttributeNameSet::hash(name, a.ns);
    if (known.names.contains(tree_, name, a.ns, hash)) continue;
    known.names.add(a.name, a.ns, hash);
    scratch_attrs_.push_back(a);
  }
  tree_.addAttributes(element, scratch_attrs_);
}

void TreeBuilder::reconstructFormatting() {
  if (copies_stopped_) return;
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
    const int32_t fe_index = info_[fe].stack_index;
    const auto& special = category_positions_[kSpecial];
    const auto fb_it = std::upper_bound(special.begin(), special.end(), fe_index);
    if (fb_it == special.end()) {
      popUntilIndex(fe_index);
      formatting_.remove(fe);
      return true;
    }
    const int32_t fb_index = *fb_it;
    const uint32_t fb = stack_[fb_index];
    const uint32_t common_ancestor = stack_[fe_index - 1];
    // The element whose entry the new element's follows in the list; kNoNode: fe's place.
    uint32_t bookmark = kNoNode;
    std::vector<uint32_t> region(stack_.begin() + fe_index, stack_.begin() + fb_index);
    uint32_t last = fb;
    int inner = 0;
    for (int32_t i = fb_index - 1;; --i) {
      ++inner;
      if (i == fe_index) break;
      const uint32_t node = region[i - fe_index];
      if (inner > 3) formatting_.remove(node);
      if (!formatting_.contains(node)) {
        region[i - fe_index] = kNoNode;
        continue;
      }
      const uint32_t clone = cloneElement(node);
      selects_.setSelectOf(clone, selects_.selectOf(node));  // checked once the chain is in place
      formatting_.replace(node, clone);
      region[i - fe_index] = clone;
      if (last == fb) bookmark = clone;
      detachNode(last);
      insertNode(clone, last, kNoNode);
      last = clone;
    }
    detachNode(last);
    const Place place = appropriatePlace(common_ancestor);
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
      replaceAdoptedRange(fe_index, replacement);
    } else {
      // Elements left the stack: everything above the furthest block moves down.
      replacement.insert(replacement.end(), stack_.begin() + fb_index + 1, stack_.end());
      rewriteStackFrom(fe_index, replacement);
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
  skip_newline_ = false;
  Token t(Token::Doctype);
  t.doctype = &token;
  dispatch(t);
}

void TreeBuilder::startTag(TagToken& token) {
  skip_newline_ = false;
  Token t(Token::StartTag);
  t.tag = &token;
  dispatch(t);
}

void TreeBuilder::endTag(TagToken& token) {
  skip_newline_ = false;
  Token t(Token::EndTag);
  t.tag = &token;
  dispatch(t);
}

void TreeBuilder::comment(Str data) {
  skip_newline_ = false;
  Token t(Token::Comment);
  t.text = data;
  dispatch(t);
}

void TreeBuilder::characters(Str text) {
  if (skip_newline_) {
    skip_newline_ = false;
    if (text.length > 0 && tree_.text(text)[0] == u'\n') {
      ++text.offset;
      --text.length;
      if (text.length == 0) return;
    }
  }
  Token t(Token::Characters);
  t.text = text;
  dispatch(t);
}

void TreeBuilder::endOfFile() {
  Token t(Token::EndOfFile);
  dispatch(t);
  // Stopping pops every open element. Only popping an option can change the tree (it may copy
  // into a selectedcontent element); otherwise the parse is over and the bookkeeping that
  // popping keeps is not read again: the stack and its positions are simply emptied.
  if (selects_.sawSelectedcontent()) {
    while (!stack_.empty()) pop();
    return;
  }
  stack_.clear();
  stack_categories_.clear();
  for (auto& positions : html_tag_positions_) positions.clear();
  for (auto& positions : foreign_tag_positions_) positions.clear();
  for (auto& positions : category_positions_) positions.clear();
}

bool TreeBuilder::cdataAllowed() {
  return !stack_.empty() && tree_.node(current()).ns != Namespace::Html;
}

void TreeBuilder::dispatch(Token& t) {
  if (stopped_) return;
  bool html_rules = stack_.empty() || t.kind == Token::EndOfFile;
  if (!html_rules) {
    const uint32_t node = current();
    const Node& n = tree_.node(node);
    if (n.ns == Namespace::Html) {
      html_rules = true;
    } else {
      using namespace Tag;
      const bool mathml_text_point =
          n.ns == Namespace::MathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext);
      if (mathml_text_point) {
        if (t.kind == Token::Characters) html_rules = true;
        if (t.kind == Token::StartTag && !oneOf(t.tag->tag, kMglyph, kMalignmark)) {
          html_rules = true;
        }
      }
      if (n.ns == Namespace::MathMl && n.tag == kAnnotationXml && t.kind == Token::StartTag &&
          t.tag->tag == kSvg) {
        html_rules = true;
      }
      if (info_[node].html_integration_point &&
          (t.kind == Token::StartTag || t.kind == Token::Characters)) {
        html_rules = true;
      }
    }
  }
  if (html_rules) {
    process(mode_, t);
  } else {
    processForeign(t);
  }
}

void TreeBuilder::process(Mode mode, Token& t) {
  switch (mode) {
    case Mode::Initial: return initial(t);
    case Mode::BeforeHtml: return beforeHtml(t);
    case Mode::BeforeHead: return beforeHead(t);
    case Mode::InHead: return inHead(t);
    case Mode::InHeadNoscript: return inHeadNoscript(t);
    case Mode::AfterHead: return afterHead(t);
    case Mode::InBody: return inBody(t);
    case Mode::Text: return text(t);
    case Mode::InTable: return inTable(t);
    case Mode::InTableText: return inTableText(t);
    case Mode::InCaption: return inCaption(t);
    case Mode::InColumnGroup: return inColumnGroup(t);
    case Mode::InTableBody: return inTableBody(t);
    case Mode::InRow: return inRow(t);
    case Mode::InCell: return inCell(t);
    case Mode::InTemplate: return inTemplate(t);
    case Mode::AfterBody: return afterBody(t);
    case Mode::InFrameset: return inFrameset(t);
    case Mode::AfterFrameset: return afterFrameset(t);
    case Mode::AfterAfterBody: return afterAfterBody(t);
    case Mode::AfterAfterFrameset: return afterAfterFrameset(t);
  }
}

namespace {

// Splits a run into its leading whitespace (returned) and the rest (left in `run`).
Str takeLeadingSpace(const Tree& tree, Str& run) {
  const std::u16string_view s = tree.text(run);
  size_t n = 0;
  while (n < s.size() && isSpace(s[n])) ++n;
  Str space{run.offset, static_cast<uint32_t>(n)};
  run.offset += static_cast<uint32_t>(n);
  run.length -= static_cast<uint32_t>(n);
  return space;
}

bool allSpace(const Tree& tree, Str run) {
  for (char16_t c : tree.text(run)) {
    if (!isSpace(c)) return false;
  }
  return true;
}

bool isNul(const Tree& tree, Str run) { return run.length > 0 && tree.text(run)[0] == 0; }

bool hasAttribute(const Tree& tree, const TagToken& t, std::u16string_view name) {
  for (const Attribute& a : t.attrs) {
    if (tree.text(a.name) == name) return true;
  }
  return false;
}

constexpr std::u16string_view kQuirkyPublicPrefixes[] = {
    u"+//silmaril//dtd html pro v0r11 19970101//",
    u"-//as//dtd html 3.0 aswedit + extensions//",
    u"-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    u"-//ietf//dtd html 2.0 level 1//",
    u"-//ietf//dtd html 2.0 level 2//",
    u"-//ietf//dtd html 2.0 strict level 1//",
    u"-//ietf//dtd html 2.0 strict level 2//",
    u"-//ietf//dtd html 2.0 strict//",
    u"-//ietf//dtd html 2.0//",
    u"-//ietf//dtd html 2.1e//",
    u"-//ietf//dtd html 3.0//",
    u"-//ietf//dtd html 3.2 final//",
    u"-//ietf//dtd html 3.2//",
    u"-//ietf//dtd html 3//",
    u"-//ietf//dtd html level 0//",
    u"-//ietf//dtd html level 1//",
    u"-//ietf//dtd html level 2//",
    u"-//ietf//dtd html level 3//",
    u"-//ietf//dtd html strict level 0//",
    u"-//ietf//dtd html strict level 1//",
    u"-//ietf//dtd html strict level 2//",
    u"-//ietf//dtd html strict level 3//",
    u"-//ietf//dtd html strict//",
    u"-//ietf//dtd html//",
    u"-//metrius//dtd metrius presentational//",
    u"-//microsoft//dtd internet explorer 2.0 html strict//",
    u"-//microsoft//dtd internet explorer 2.0 html//",
    u"-//microsoft//dtd internet explorer 2.0 tables//",
    u"-//microsoft//dtd internet explorer 3.0 html strict//",
    u"-//microsoft//dtd internet explorer 3.0 html//",
    u"-//microsoft//dtd internet explorer 3.0 tables//",
    u"-//netscape comm. corp.//dtd html//",
    u"-//netscape comm. corp.//dtd strict html//",
    u"-//o'reilly and associates//dtd html 2.0//",
    u"-//o'reilly and associates//dtd html extended 1.0//",
    u"-//o'reilly and associates//dtd html extended relaxed 1.0//",
    u"-//sq//dtd html 2.0 hotmetal + extensions//",
    u"-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    u"-//softquad//dtd hotmetal pro 4.0::19970916::extensions to html 4.0//",
    u"-//spyglass//dtd html 2.0 extended//",
    u"-//sun microsystems corp.//dtd hotjava html//",
    u"-//sun microsystems corp.//dtd hotjava strict html//",
    u"-//w3c//dtd html 3 1995-03-24//",
    u"-//w3c//dtd html 3.2 draft//",
    u"-//w3c//dtd html 3.2 final//",
    u"-//w3c//dtd html 3.2//",
    u"-//w3c//dtd html 3.2s draft//",
    u"-//w3c//dtd html 4.0 frameset//",
    u"-//w3c//dtd html 4.0 transitional//",
    u"-//w3c//dtd html experimental 19960712//",
    u"-//w3c//dtd html experimental 970421//",
    u"-//w3c//dtd w3 html//",
    u"-//w3o//dtd w3 html 3.0//",
    u"-//webtechs//dtd mozilla html 2.0//",
    u"-//webtechs//dtd mozilla html//",
};

bool quirkyDoctype(const Tree& tree, const DoctypeToken& d) {
  if (d.force_quirks || !d.has_name || tree.text(d.fields.name) != u"html") return true;
  const std::u16string_view pub = d.fields.has_public ? tree.text(d.fields.public_id) : u"";
  const std::u16string_view sys = d.fields.has_system ? tree.text(d.fields.system_id) : u"";
  if (d.fields.has_public) {
    if (equalsIgnoringAsciiCase(pub, u"-//w3o//dtd w3 html strict 3.0//en//") ||
        equalsIgnoringAsciiCase(pub, u"-/w3c/dtd html 4.0 transitional/en") ||
        equalsIgnoringAsciiCase(pub, u"html")) {
      return true;
    }
    for (std::u16string_view prefix : kQuirkyPublicPrefixes) {
      if (startsWithIgnoringAsciiCase(pub, prefix)) return true;
    }
    if (!d.fields.has_system &&
        (startsWithIgnoringAsciiCase(pub, u"-//w3c//dtd html 4.01 frameset//") ||
         startsWithIgnoringAsciiCase(pub, u"-//w3c//dtd html 4.01 transitional//"))) {
      return true;
    }
  }
  return d.fields.has_system &&
         equalsIgnoringAsciiCase(sys, u"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd");
}

}  // namespace

// ---- Insertion modes ----

void TreeBuilder::initial(Token& t) {
  if (t.kind == Token::Characters) {
    takeLeadingSpace(tree_, t.text);
    if (t.text.length == 0) return;
  } else if (t.kind == Token::Comment) {
    insertComment(t.text, Tree::kDocument);
    return;
  } else if (t.kind == Token::Doctype) {
    insertNode(Tree::kDocument, tree_.createDoctype(t.doctype->fields), kNoNode);
    quirks_ = quirkyDoctype(tree_, *t.doctype);
    mode_ = Mode::BeforeHtml;
    return;
  }
  quirks_ = true;
  mode_ = Mode::BeforeHtml;
  process(mode_, t);
}

void TreeBuilder::beforeHtml(Token& t) {
  switch (t.kind) {
    case Token::Doctype: return;
    case Token::Comment: insertComment(t.text, Tree::kDocument); return;
    case Token::Characters:
      takeLeadingSpace(tree_, t.text);
      if (t.text.length == 0) return;
      break;
    case Token::StartTag:
      if (t.tag->tag == Tag::kHtml) {
        const uint32_t html = createElement(*t.tag, Namespace::Html);
        insertNode(Tree::kDocument, html, kNoNode);
        push(html);
        mode_ = Mode::BeforeHead;
        return;
      }
      break;
    case Token::EndTag:
      if (!oneOf(t.tag->tag, Tag::kHead, Tag::kBody, Tag::kHtml, Tag::kBr)) return;
      break;
    case Token::EndOfFile: break;
  }
  TagToken html;
  html.tag = Tag::kHtml;
  const uint32_t element = createElement(html, Namespace::Html);
  insertNode(Tree::kDocument, element, kNoNode);
  push(element);
  mode_ = Mode::BeforeHead;
  process(mode_, t);
}

void TreeBuilder::beforeHead(Token& t) {
  switch (t.kind) {
    case Token::Characters:
      takeLeadingSpace(tree_, t.text);
      if (t.text.length == 0) return;
      break;
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      if (t.tag->tag == Tag::kHead) {
        head_ = insertHtmlElement(*t.tag);
        mode_ = Mode::InHead;
        return;
      }
      break;
    case Token::EndTag:
      if (!oneOf(t.tag->tag, Tag::kHead, Tag::kBody, Tag::kHtml, Tag::kBr)) return;
      break;
    case Token::EndOfFile: break;
  }
  head_ = insertHtmlElement(Tag::kHead);
  mode_ = Mode::InHead;
  process(mode_, t);
}

void TreeBuilder::inHead(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::Characters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) insertCharacters(space);
      if (t.text.length == 0) return;
      break;
    }
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHtml) return inBody(t);
      if (oneOf(tag, kBase, kBasefont, kBgsound, kLink, kMeta)) {
        insertHtmlElement(*t.tag);
        pop();
        return;
      }
      if (tag == kTitle) return genericText(*t.tag, Tokenizer::State::Rcdata);
      if (tag == kNoscript) {
        insertHtmlElement(*t.tag);
        mode_ = Mode::InHeadNoscript;
        return;
      }
      if (oneOf(tag, kNoframes, kStyle)) return genericText(*t.tag, Tokenizer::State::Rawtext);
      if (tag == kScript) return genericText(*t.tag, Tokenizer::State::ScriptData);
      if (tag == kTemplate) {
        insertHtmlElement(*t.tag);
        formatting_.pushMarker();
        frameset_ok_ = false;
        mode_ = Mode::InTemplate;
        template_modes_.push_back(Mode::InTemplate);
        return;
      }
      if (tag == kHead) return;
      break;
    }
    case Token::EndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHead) {
        pop();
        mode_ = Mode::AfterHead;
        return;
      }
      if (tag == kTemplate) {
        if (!templateOnStack()) return;
        generateAllImpliedEndTagsThoroughly();
        popUntilTag(kTemplate);
        formatting_.clearToLastMarker();
        template_modes_.pop_back();
        resetInsertionMode();
        return;
      }
      if (!oneOf(tag, kBody, kHtml, kBr)) return;
      break;
    }
    case Token::EndOfFile: break;
  }
  pop();
  mode_ = Mode::AfterHead;
  process(mode_, t);
}

void TreeBuilder::inHeadNoscript(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::Doctype: return;
    case Token::StartTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHtml) return inBody(t);
      if (oneOf(tag, kBasefont, kBgsound, kLink, kMeta, kNoframes, kStyle)) return inHead(t);
      if (oneOf(tag, kHead, kNoscript)) return;
      break;
    }
    case Token::EndTag:
      if (t.tag->tag == kNoscript) {
        pop();
        mode_ = Mode::InHead;
        return;
      }
      if (t.tag->tag != kBr) return;
      break;
    case Token::Comment: return inHead(t);
    case Token::Characters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) {
        Token ws(Token::Characters);
        ws.text = space;
        inHead(ws);
      }
      if (t.text.length == 0) return;
      break;
    }
    case Token::EndOfFile: break;
  }
  pop();
  mode_ = Mode::InHead;
  process(mode_, t);
}

void TreeBuilder::afterHead(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::Characters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) insertCharacters(space);
      if (t.text.length == 0) return;
      break;
    }
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kHtml) return inBody(t);
      if (tag == kBody) {
        insertHtmlElement(*t.tag);
        frameset_ok_ = false;
        mode_ = Mode::InBody;
        return;
      }
      if (tag == kFrameset) {
        insertHtmlElement(*t.tag);
        mode_ = Mode::InFrameset;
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
    case Token::EndTag:
      if (t.tag->tag == kTemplate) return inHead(t);
      if (!oneOf(t.tag->tag, kBody, kHtml, kBr)) return;
      break;
    case Token::EndOfFile: break;
  }
  insertHtmlElement(kBody);
  mode_ = Mode::InBody;
  process(mode_, t);
}

void TreeBuilder::inBody(Token& t) {
  switch (t.kind) {
    case Token::Characters:
      if (isNul(tree_, t.text)) return;
      reconstructFormatting();
      insertCharacters(t.text);
      if (frameset_ok_ && !allSpace(tree_, t.text)) frameset_ok_ = false;
      return;
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag: return inBodyStartTag(t);
    case Token::EndTag: return inBodyEndTag(t);
    case Token::EndOfFile:
      if (!template_modes_.empty()) return inTemplate(t);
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
      frameset_ok_ = false;
      mergeAttributes(stack_[1], tok);
      return;
    case kFrameset: {
      if (stack_.size() < 2 || !isHtml(stack_[1], kBody) || !frameset_ok_) return;
      detachNode(stack_[1]);
      popUntilIndex(1);
      insertHtmlElement(tok);
      mode_ = Mode::InFrameset;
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
      if (cur.ns == Namespace::Html && isHeading(cur.tag)) pop();
      insertHtmlElement(tok);
      return;
    }
    case kPre: case kListing:
      closePIfInButtonScope();
      insertHtmlElement(tok);
      skip_newline_ = true;
      frameset_ok_ = false;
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
      frameset_ok_ = false;
      const int32_t stop = topOf(kSpecialBreaksList);
      if (stop >= 0) {
        const uint32_t node = stack_[stop];
        const uint32_t found = tree_.node(node).tag;
        const bool match = tree_.node(node).ns == Namespace::Html &&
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
      tokenizer_->setState(Tokenizer::State::Plaintext);
      return;
    case kButton:
      if (inScope(kButton, kScopeDefault)) {
        generateImpliedEndTags();
        popUntilTag(kButton);
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      frameset_ok_ = false;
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
      frameset_ok_ = false;
      return;
    case kTable:
      if (!quirks_) closePIfInButtonScope();
      insertHtmlElement(tok);
      frameset_ok_ = false;
      mode_ = Mode::InTable;
      return;
    case kArea: case kBr: case kEmbed: case kImg: case kKeygen: case kWbr:
      reconstructFormatting();
      insertHtmlElement(tok);
      pop();
      frameset_ok_ = false;
      return;
    case kInput: {
      if (inScope(kSelect, kScopeDefault)) popUntilTag(kSelect);
      reconstructFormatting();
      insertHtmlElement(tok);
      pop();
      if (!isHiddenInput(tok)) frameset_ok_ = false;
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
      frameset_ok_ = false;
      return;
    case kImage:
      tok.tag = kImg;
      return inBodyStartTag(t);
    case kTextarea:
      insertHtmlElement(tok);
      skip_newline_ = true;
      tokenizer_->setState(Tokenizer::State::Rcdata);
      original_mode_ = mode_;
      frameset_ok_ = false;
      mode_ = Mode::Text;
      return;
    case kXmp:
      closePIfInButtonScope();
      reconstructFormatting();
      frameset_ok_ = false;
      genericText(tok, Tokenizer::State::Rawtext);
      return;
    case kIframe:
      frameset_ok_ = false;
      genericText(tok, Tokenizer::State::Rawtext);
      return;
    case kNoembed:
      genericText(tok, Tokenizer::State::Rawtext);
      return;
    case kSelect:
      if (inScope(kSelect, kScopeDefault)) {
        popUntilTag(kSelect);
        return;
      }
      reconstructFormatting();
      insertHtmlElement(tok);
      frameset_ok_ = false;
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
      const Namespace ns = tag == kMath ? Namespace::MathMl : Namespace::Svg;
      reconstructFormatting();
      adjustForeignAttributes(tok, ns);
      insertForeignElement(tok, ns);
      if (tok.self_closing) pop();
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
      mode_ = Mode::AfterBody;
      return;
    case kHtml:
      if (!inScope(kBody, kScopeDefault)) return;
      mode_ = Mode::AfterBody;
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
      Token start(Token::StartTag);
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
    case Token::Characters: insertCharacters(t.text); return;
    case Token::EndOfFile:
      pop();
      mode_ = original_mode_;
      return process(mode_, t);
    case Token::EndTag:
      pop();
      mode_ = original_mode_;
      return;
    default: return;
  }
}

void TreeBuilder::inTable(Token& t) {
  using namespace Tag;
  auto anythingElse = [this, &t] {
    foster_parenting_ = true;
    inBody(t);
    foster_parenting_ = false;
  };
  switch (t.kind) {
    case Token::Characters: {
      const Node& cur = tree_.node(current());
      if (cur.ns == Namespace::Html && oneOf(cur.tag, kTable, kTbody, kTemplate, kTfoot, kThead, kTr)) {
        pending_table_text_.clear();
        pending_table_text_has_non_space_ = false;
        original_mode_ = mode_;
        mode_ = Mode::InTableText;
        return inTableText(t);
      }
      return anythingElse();
    }
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag: {
      const uint32_t tag = t.tag->tag;
      switch (tag) {
        case kCaption:
          clearStackBackTo({kTable, kTemplate});
          formatting_.pushMarker();
          insertHtmlElement(*t.tag);
          mode_ = Mode::InCaption;
          return;
        case kColgroup:
          clearStackBackTo({kTable, kTemplate});
          insertHtmlElement(*t.tag);
          mode_ = Mode::InColumnGroup;
          return;
        case kCol:
          clearStackBackTo({kTable, kTemplate});
          insertHtmlElement(kColgroup);
          mode_ = Mode::InColumnGroup;
          return process(mode_, t);
        case kTbody: case kTfoot: case kThead:
          clearStackBackTo({kTable, kTemplate});
          insertHtmlElement(*t.tag);
          mode_ = Mode::InTableBody;
          return;
        case kTd: case kTh: case kTr:
          clearStackBackTo({kTable, kTemplate});
          insertHtmlElement(kTbody);
          mode_ = Mode::InTableBody;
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
    case Token::EndTag: {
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
    case Token::EndOfFile: return inBody(t);
  }
}

void TreeBuilder::inTableText(Token& t) {
  if (t.kind == Token::Characters) {
    if (isNul(tree_, t.text)) return;
    pending_table_text_.push_back(t.text);
    if (!pending_table_text_has_non_space_ && !allSpace(tree_, t.text)) {
      pending_table_text_has_non_space_ = true;
    }
    return;
  }
  if (pending_table_text_has_non_space_) {
    foster_parenting_ = true;
    for (Str s : pending_table_text_) {
      reconstructFormatting();
      insertCharacters(s);
    }
    foster_parenting_ = false;
    frameset_ok_ = false;
  } else {
    for (Str s : pending_table_text_) insertCharacters(s);
  }
  pending_table_text_.clear();
  mode_ = original_mode_;
  process(mode_, t);
}

void TreeBuilder::inCaption(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::StartTag;
  const bool end = t.kind == Token::EndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (end && tag == kCaption) {
    if (!inScope(kCaption, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(kCaption);
    formatting_.clearToLastMarker();
    mode_ = Mode::InTable;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr)) ||
      (end && tag == kTable)) {
    if (!inScope(kCaption, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(kCaption);
    formatting_.clearToLastMarker();
    mode_ = Mode::InTable;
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
    case Token::Characters: {
      const Str space = takeLeadingSpace(tree_, t.text);
      if (space.length) insertCharacters(space);
      if (t.text.length == 0) return;
      break;
    }
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag:
      if (t.tag->tag == kHtml) return inBody(t);
      if (t.tag->tag == kCol) {
        insertHtmlElement(*t.tag);
        pop();
        return;
      }
      if (t.tag->tag == kTemplate) return inHead(t);
      break;
    case Token::EndTag:
      if (t.tag->tag == kColgroup) {
        if (!isHtml(current(), kColgroup)) return;
        pop();
        mode_ = Mode::InTable;
        return;
      }
      if (t.tag->tag == kCol) return;
      if (t.tag->tag == kTemplate) return inHead(t);
      break;
    case Token::EndOfFile: return inBody(t);
  }
  if (!isHtml(current(), kColgroup)) {
    // Ignored one character at a time: the whitespace among them still goes in.
    if (t.kind == Token::Characters) {
      std::u16string space;
      for (char16_t c : tree_.text(t.text)) {
        if (isSpace(c)) space.push_back(c);
      }
      if (!space.empty()) insertCharacters(tree_.store(space));
    }
    return;
  }
  pop();
  mode_ = Mode::InTable;
  process(mode_, t);
}

void TreeBuilder::inTableBody(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::StartTag;
  const bool end = t.kind == Token::EndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (start && tag == kTr) {
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    insertHtmlElement(*t.tag);
    mode_ = Mode::InRow;
    return;
  }
  if (start && oneOf(tag, kTh, kTd)) {
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    insertHtmlElement(kTr);
    mode_ = Mode::InRow;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kTbody, kTfoot, kThead)) {
    if (!inScope(tag, kScopeTable)) return;
    clearStackBackTo({kTbody, kTfoot, kThead, kTemplate});
    pop();
    mode_ = Mode::InTable;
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
    mode_ = Mode::InTable;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh, kTr)) return;
  inTable(t);
}

void TreeBuilder::inRow(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::StartTag;
  const bool end = t.kind == Token::EndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  if (start && oneOf(tag, kTh, kTd)) {
    clearStackBackTo({kTr, kTemplate});
    insertHtmlElement(*t.tag);
    mode_ = Mode::InCell;
    formatting_.pushMarker();
    return;
  }
  if (end && tag == kTr) {
    if (!inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::InTableBody;
    return;
  }
  if ((start && oneOf(tag, kCaption, kCol, kColgroup, kTbody, kTfoot, kThead, kTr)) ||
      (end && tag == kTable)) {
    if (!inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::InTableBody;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kTbody, kTfoot, kThead)) {
    if (!inScope(tag, kScopeTable) || !inScope(kTr, kScopeTable)) return;
    clearStackBackTo({kTr, kTemplate});
    pop();
    mode_ = Mode::InTableBody;
    return process(mode_, t);
  }
  if (end && oneOf(tag, kBody, kCaption, kCol, kColgroup, kHtml, kTd, kTh)) return;
  inTable(t);
}

void TreeBuilder::inCell(Token& t) {
  using namespace Tag;
  const bool start = t.kind == Token::StartTag;
  const bool end = t.kind == Token::EndTag;
  const uint32_t tag = (start || end) ? t.tag->tag : kNone;
  auto closeCell = [this] {
    generateImpliedEndTags();
    const int32_t cell = std::max(top(kTd), top(kTh));
    popUntilIndex(cell);
    formatting_.clearToLastMarker();
    mode_ = Mode::InRow;
  };
  if (end && oneOf(tag, kTd, kTh)) {
    if (!inScope(tag, kScopeTable)) return;
    generateImpliedEndTags();
    popUntilTag(tag);
    formatting_.clearToLastMarker();
    mode_ = Mode::InRow;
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
    case Token::Characters:
    case Token::Comment:
    case Token::Doctype:
      return inBody(t);
    case Token::StartTag: {
      const uint32_t tag = t.tag->tag;
      Mode next;
      if (oneOf(tag, kBase, kBasefont, kBgsound, kLink, kMeta, kNoframes, kScript, kStyle,
                kTemplate, kTitle)) {
        return inHead(t);
      } else if (oneOf(tag, kCaption, kColgroup, kTbody, kTfoot, kThead)) {
        next = Mode::InTable;
      } else if (tag == kCol) {
        next = Mode::InColumnGroup;
      } else if (tag == kTr) {
        next = Mode::InTableBody;
      } else if (oneOf(tag, kTd, kTh)) {
        next = Mode::InRow;
      } else {
        next = Mode::InBody;
      }
      template_modes_.back() = next;
      mode_ = next;
      return process(mode_, t);
    }
    case Token::EndTag:
      if (t.tag->tag == kTemplate) return inHead(t);
      return;
    case Token::EndOfFile:
      if (!templateOnStack()) {
        stopped_ = true;
        return;
      }
      // Each open template is closed in turn, and the end of the file is processed again in
      // the mode that follows, which leads back here while templates remain. The loop takes
      // the place of that recursion, which would be as deep as the templates are nested.
      if (closing_templates_) {
        another_template_ = true;
        return;
      }
      closing_templates_ = true;
      do {
        another_template_ = false;
        popUntilTag(kTemplate);
        formatting_.clearToLastMarker();
        template_modes_.pop_back();
        resetInsertionMode();
        process(mode_, t);
      } while (another_template_);
      closing_templates_ = false;
      return;
  }
}

void TreeBuilder::afterBody(Token& t) {
  switch (t.kind) {
    case Token::Characters: {
      Str rest = t.text;
      const Str space = takeLeadingSpace(tree_, rest);
      if (space.length) {
        Token ws(Token::Characters);
        ws.text = space;
        inBody(ws);
      }
      if (rest.length == 0) return;
      t.text = rest;
      break;
    }
    case Token::Comment: insertComment(t.text, stack_[0]); return;
    case Token::Doctype: return;
    case Token::StartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      break;
    case Token::EndTag:
      if (t.tag->tag == Tag::kHtml) {
        mode_ = Mode::AfterAfterBody;
        return;
      }
      break;
    case Token::EndOfFile: stopped_ = true; return;
  }
  mode_ = Mode::InBody;
  process(mode_, t);
}

void TreeBuilder::inFrameset(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::Characters: {
      // Only whitespace counts here; every other character is dropped on its own.
      std::u16string space;
      for (char16_t c : tree_.text(t.text)) {
        if (isSpace(c)) space.push_back(c);
      }
      if (space.size() == t.text.length) {
        insertCharacters(t.text);
      } else if (!space.empty()) {
        insertCharacters(tree_.store(space));
      }
      return;
    }
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag:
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
    case Token::EndTag:
      if (t.tag->tag == kFrameset) {
        if (stack_.size() == 1) return;
        pop();
        if (!isHtml(current(), kFrameset)) mode_ = Mode::AfterFrameset;
      }
      return;
    case Token::EndOfFile: stopped_ = true; return;
  }
}

void TreeBuilder::afterFrameset(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::Characters: return inFrameset(t);
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag:
      if (t.tag->tag == kHtml) return inBody(t);
      if (t.tag->tag == kNoframes) return inHead(t);
      return;
    case Token::EndTag:
      if (t.tag->tag == kHtml) mode_ = Mode::AfterAfterFrameset;
      return;
    case Token::EndOfFile: stopped_ = true; return;
  }
}

void TreeBuilder::afterAfterBody(Token& t) {
  switch (t.kind) {
    case Token::Comment: insertComment(t.text, Tree::kDocument); return;
    case Token::Doctype: return inBody(t);
    case Token::Characters: {
      Str rest = t.text;
      const Str space = takeLeadingSpace(tree_, rest);
      if (space.length) {
        Token ws(Token::Characters);
        ws.text = space;
        inBody(ws);
      }
      if (rest.length == 0) return;
      t.text = rest;
      break;
    }
    case Token::StartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      break;
    case Token::EndTag: break;
    case Token::EndOfFile: stopped_ = true; return;
  }
  mode_ = Mode::InBody;
  process(mode_, t);
}

void TreeBuilder::afterAfterFrameset(Token& t) {
  switch (t.kind) {
    case Token::Comment: insertComment(t.text, Tree::kDocument); return;
    case Token::Doctype: return inBody(t);
    case Token::Characters: {
      std::u16string space;
      for (char16_t c : tree_.text(t.text)) {
        if (isSpace(c)) space.push_back(c);
      }
      if (!space.empty()) {
        Token ws(Token::Characters);
        ws.text = tree_.store(space);
        inBody(ws);
      }
      return;
    }
    case Token::StartTag:
      if (t.tag->tag == Tag::kHtml) return inBody(t);
      if (t.tag->tag == Tag::kNoframes) return inHead(t);
      return;
    case Token::EndTag: return;
    case Token::EndOfFile: stopped_ = true; return;
  }
}

void TreeBuilder::processForeign(Token& t) {
  using namespace Tag;
  switch (t.kind) {
    case Token::Characters:
      if (isNul(tree_, t.text)) {
        insertCharacters(tree_.store(u"\uFFFD"));
        return;
      }
      insertCharacters(t.text);
      if (frameset_ok_ && !allSpace(tree_, t.text)) frameset_ok_ = false;
      return;
    case Token::Comment: insertComment(t.text); return;
    case Token::Doctype: return;
    case Token::StartTag: {
      TagToken& tok = *t.tag;
      const uint32_t tag = tok.tag;
      bool breakout =
          oneOf(tag, kB, kBig, kBlockquote, kBody, kBr, kCenter, kCode, kDd, kDiv, kDl, kDt, kEm,
                kEmbed, kH1, kH2, kH3, kH4, kH5, kH6, kHead, kHr, kI, kImg, kLi, kListing,
                kMenu, kMeta, kNobr, kOl, kP, kPre, kRuby, kS, kSmall, kSpan, kStrong, kStrike,
                kSub, kSup, kTable, kTt, kU, kUl, kVar);
      if (tag == kFont) {
        breakout = hasAttribute(tree_, tok, u"color") || hasAttribute(tree_, tok, u"face") ||
                   hasAttribute(tree_, tok, u"size");
      }
      if (breakout) {
        for (;;) {
          const uint32_t node = current();
          const Node& n = tree_.node(node);
          if (n.ns == Namespace::Html || info_[node].html_integration_point ||
              (n.ns == Namespace::MathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext))) {
            break;
          }
          pop();
        }
        return process(mode_, t);
      }
      const Namespace ns = tree_.node(current()).ns;
      adjustForeignAttributes(tok, ns);
      insertForeignElement(tok, ns);
      if (tok.self_closing) pop();
      return;
    }
    case Token::EndTag: {
      const uint32_t tag = t.tag->tag;
      if (tag == kBr || tag == kP) {
        for (;;) {
          const uint32_t node = current();
          const Node& n = tree_.node(node);
          if (n.ns == Namespace::Html || info_[node].html_integration_point ||
              (n.ns == Namespace::MathMl && oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext))) {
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
    case Token::EndOfFile: return;
  }
}

}  // namespace vexlor::html
