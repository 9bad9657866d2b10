#include "html/tags.h"

#include <array>

namespace vexlor::html {
namespace {

constexpr std::array<std::u16string_view, Tag::kFirstDynamic> kFixedNames = {
    u"",
#define VEXLOR_TAG_NAME(id, text) u"" text,
    VEXLOR_HTML_TAGS(VEXLOR_TAG_NAME)
#undef VEXLOR_TAG_NAME
};

struct FixedIndex {
  std::unordered_map<std::u16string_view, uint32_t> ids;
  FixedIndex() {
    for (uint32_t tag = 1; tag < Tag::kFirstDynamic; ++tag) ids.emplace(kFixedNames[tag], tag);
  }
};

const FixedIndex& fixedIndex() {
  static const FixedIndex index;
  return index;
}

}  // namespace

std::u16string_view fixedTagName(uint32_t tag) {
  return tag < Tag::kFirstDynamic ? kFixedNames[tag] : std::u16string_view();
}

std::u16string_view svgAdjustedTagName(uint32_t tag) {
  switch (tag) {
    case Tag::kAltglyph: return u"altGlyph";
    case Tag::kAltglyphdef: return u"altGlyphDef";
    case Tag::kAltglyphitem: return u"altGlyphItem";
    case Tag::kAnimatecolor: return u"animateColor";
    case Tag::kAnimatemotion: return u"animateMotion";
    case Tag::kAnimatetransform: return u"animateTransform";
    case Tag::kClippath: return u"clipPath";
    case Tag::kFeblend: return u"feBlend";
    case Tag::kFecolormatrix: return u"feColorMatrix";
    case Tag::kFecomponenttransfer: return u"feComponentTransfer";
    case Tag::kFecomposite: return u"feComposite";
    case Tag::kFeconvolvematrix: return u"feConvolveMatrix";
    case Tag::kFediffuselighting: return u"feDiffuseLighting";
    case Tag::kFedisplacementmap: return u"feDisplacementMap";
    case Tag::kFedistantlight: return u"feDistantLight";
    case Tag::kFedropshadow: return u"feDropShadow";
    case Tag::kFeflood: return u"feFlood";
    case Tag::kFefunca: return u"feFuncA";
    case Tag::kFefuncb: return u"feFuncB";
    case Tag::kFefuncg: return u"feFuncG";
    case Tag::kFefuncr: return u"feFuncR";
    case Tag::kFegaussianblur: return u"feGaussianBlur";
    case Tag::kFeimage: return u"feImage";
    case Tag::kFemerge: return u"feMerge";
    case Tag::kFemergenode: return u"feMergeNode";
    case Tag::kFemorphology: return u"feMorphology";
    case Tag::kFeoffset: return u"feOffset";
    case Tag::kFepointlight: return u"fePointLight";
    case Tag::kFespecularlighting: return u"feSpecularLighting";
    case Tag::kFespotlight: return u"feSpotLight";
    case Tag::kFetile: return u"feTile";
    case Tag::kFeturbulence: return u"feTurbulence";
    case Tag::kForeignObject: return u"foreignObject";
    case Tag::kGlyphref: return u"glyphRef";
    case Tag::kLineargradient: return u"linearGradient";
    case Tag::kRadialgradient: return u"radialGradient";
    case Tag::kTextpath: return u"textPath";
    default: return {};
  }
}

uint32_t TagTable::intern(std::u16string_view name) {
  const auto& fixed = fixedIndex().ids;
  if (auto found = fixed.find(name); found != fixed.end()) return found->second;
  if (auto found = dynamic_ids_.find(name); found != dynamic_ids_.end()) return found->second;
  const uint32_t tag = Tag::kFirstDynamic + static_cast<uint32_t>(dynamic_names_.size());
  dynamic_ids_.emplace(dynamic_names_.emplace_back(name), tag);
  return tag;
}

std::u16string_view TagTable::name(uint32_t tag) const {
  if (tag < Tag::kFirstDynamic) return kFixedNames[tag];
  return dynamic_names_[tag - Tag::kFirstDynamic];
}

}  // namespace vexlor::html
