#include "html/open_elements.h"

namespace vexlor::html {
namespace {

template <typename... T>
bool oneOf(uint32_t tag, T... tags) {
  return ((tag == tags) || ...);
}

// clang-format off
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
// clang-format on

// The categories kept as position stacks. The others consist of the default scope's elements
// and a few HTML tags, or of a few HTML tags only, so topOf derives them from the topmost
// elements of those tags, and the HTML elements from the foreign ones: fewer positions to keep
// for every element pushed.
uint32_t htmlCategories(uint32_t t) {
  using namespace Tag;
  using enum OpenElements::Category;
  uint32_t c = 0;
  if (oneOf(t, kApplet, kCaption, kHtml, kTable, kTd, kTh, kMarquee, kObject, kTemplate)) {
    c |= 1u << kScopeDefault;
  }
  if (isSpecialHtml(t)) {
    c |= 1u << kSpecial;
    if (!oneOf(t, kAddress, kDiv, kP)) c |= 1u << kSpecialBreaksList;
  }
  return c;
}

std::array<uint16_t, Tag::kFirstDynamic> makeHtmlCategoryTable() {
  std::array<uint16_t, Tag::kFirstDynamic> t{};
  for (uint32_t tag = 0; tag < Tag::kFirstDynamic; ++tag) {
    t[tag] = static_cast<uint16_t>(htmlCategories(tag));
  }
  return t;
}

}  // namespace

const std::array<uint16_t, Tag::kFirstDynamic> OpenElements::kHtmlCategories =
    makeHtmlCategoryTable();

uint32_t OpenElements::foreignCategories(const Node& n) {
  using namespace Tag;
  const bool boundary = n.ns == Namespace::kMathMl
                            ? oneOf(n.tag, kMi, kMo, kMn, kMs, kMtext, kAnnotationXml)
                        : n.ns == Namespace::kSvg ? oneOf(n.tag, kForeignObject, kDesc, kTitle)
                                                  : false;
  return (boundary ? 1u << kScopeDefault | 1u << kSpecial | 1u << kSpecialBreaksList : 0) |
         1u << kForeignElement;
}

int32_t OpenElements::topHtmlElement() const {
  const auto& foreign = categoryPositions_[kForeignElement];
  const int32_t top = static_cast<int32_t>(stack_.size()) - 1;
  if (foreign.empty() || foreign.back() != top) return top;
  // Positions rise by one within the run at the top, so a position less its rank in the list
  // is the same for every entry of the run and smaller for every entry below it (positions
  // only ever rise): the run's first entry is the first with that difference.
  const auto key = [&](size_t j) { return foreign[j] - static_cast<int32_t>(j); };
  const int32_t run = key(foreign.size() - 1);
  size_t low = 0, high = foreign.size() - 1;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (key(middle) < run) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return foreign[low] - 1;
}

void OpenElements::moveToArray() {
  // Sized to the tree as it is, a stretch ahead so that not every new element grows it; it
  // grows by doubling from there.
  positionOf_.resize(tree_.nodeCount() + 1024, -1);
  for (size_t i = 0; i < stack_.size(); ++i) positionOf_[stack_[i]] = static_cast<int32_t>(i);
  indexOf_ = IdMap<uint32_t>();
  inArray_ = true;
  stack_.prefaultOnGrowth();
  positionOf_.prefaultOnGrowth();
  for (auto& positions : categoryPositions_) positions.prefaultOnGrowth();
  for (auto& positions : htmlTagPositions_) positions.prefaultOnGrowth();
  for (auto& positions : foreignTagPositions_) positions.prefaultOnGrowth();
  tree_.prefaultNodesOnGrowth();
}

void OpenElements::growTagPositions(std::vector<PodVector<int32_t>>& byTag, uint32_t tag) {
  const size_t first = byTag.size();
  byTag.resize(tag + 1);
  if (inArray_) {
    for (size_t t = first; t < byTag.size(); ++t) byTag[t].prefaultOnGrowth();
  }
}

int32_t& OpenElements::growArray(uint32_t node) {
  positionOf_.resize(std::max<size_t>(tree_.nodeCount(), node + 1) + 1024, -1);
  return positionOf_[node];
}

void OpenElements::clear() {
  // With nothing open, the array may as well be empty: what it holds would all be -1, and a
  // stack that grows again refills it as it grows it. Clearing happens at the end of a parse,
  // where a deep stack would otherwise cost a write for every element still open.
  if (inArray_) {
    positionOf_.clear();
  } else {
    for (const uint32_t node : stack_) indexOf_.erase(node);
  }
  stack_.clear();
  for (auto& positions : htmlTagPositions_) positions.clear();
  for (auto& positions : foreignTagPositions_) positions.clear();
  for (auto& positions : categoryPositions_) positions.clear();
}

int32_t OpenElements::firstSpecialAbove(int32_t index) const {
  const auto& special = categoryPositions_[kSpecial];
  const auto at = std::upper_bound(special.begin(), special.end(), index);
  return at == special.end() ? -1 : *at;
}

void OpenElements::rewriteFrom(int32_t index, const std::vector<uint32_t>& replacement) {
  while (static_cast<int32_t>(stack_.size()) > index) pop();
  for (const uint32_t node : replacement) push(node);
}

void OpenElements::remove(uint32_t node) {
  const int32_t index = indexOf(node);
  if (index < 0) return;
  const std::vector<uint32_t> above(stack_.begin() + index + 1, stack_.end());
  rewriteFrom(index, above);
}

void OpenElements::replaceAdoptedRange(int32_t first, const std::vector<uint32_t>& replacement) {
  // The kept formatting elements stay in order, the furthest block goes one place lower and
  // the new formatting element goes above it. Formatting elements are in no category, so only
  // the furthest block's entries and the formatting tags' entries move.
  const int32_t last = first + static_cast<int32_t>(replacement.size()) - 1;
  const uint32_t fb = stack_[last];
  for (int32_t i = first; i <= last; ++i) erasePosition(stack_[i]);
  for (size_t j = 0; j < replacement.size(); ++j) {
    stack_[first + j] = replacement[j];
    setPosition(replacement[j], first + static_cast<int32_t>(j));
  }
  auto move = [](PodVector<int32_t>& positions, int32_t from, int32_t to) {
    auto at = std::lower_bound(positions.begin(), positions.end(), from);
    if (at != positions.end() && *at == from) *at = to;
  };
  const Node& fbNode = tree_.node(fb);
  for (uint32_t c = categoriesOf(fbNode); c != 0; c &= c - 1) {
    move(categoryPositions_[std::countr_zero(c)], last, last - 1);
  }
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

}  // namespace vexlor::html
