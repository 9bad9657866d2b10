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

uint32_t hashName(std::u16string_view name) {
  uint32_t h = 2166136261u;
  for (char16_t c : name) h = (h ^ c) * 16777619u;
  return h;
}

// Open addressing over the fixed names: one hash and usually one comparison per tag.
struct FixedIndex {
  static constexpr uint32_t kSlots = 1024;
  std::array<uint16_t, kSlots> slots{};
  FixedIndex() {
    for (uint32_t tag = 1; tag < Tag::kFirstDynamic; ++tag) {
      uint32_t s = hashName(kFixedNames[tag]) & (kSlots - 1);
      while (slots[s] != 0) s = (s + 1) & (kSlots - 1);
      slots[s] = static_cast<uint16_t>(tag);
    }
  }
  uint32_t find(std::u16string_view name) const {
    for (uint32_t s = hashName(name) & (kSlots - 1);; s = (s + 1) & (kSlots - 1)) {
      const uint16_t tag = slots[s];
      if (tag == 0) return Tag::kNone;
      if (kFixedNames[tag] == name) return tag;
    }
  }
};

const FixedIndex& fixedIndex() {
  static const FixedIndex index;
  return index;
}

// Short ASCII names (nearly every tag of a page) packed into one integer: a byte per character
// and the length on top, so a lookup is one multiplication and one comparison.
constexpr size_t kMaxPacked = 7;

constexpr bool packName(std::u16string_view name, uint64_t& key) {
  if (name.size() > kMaxPacked) return false;
  uint64_t k = static_cast<uint64_t>(name.size()) << 56;
  char16_t all = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    all |= name[i];
    k |= static_cast<uint64_t>(name[i] & 0x7F) << (8 * i);
  }
  key = k;
  return all < 0x80;
}

struct PackedIndex {
  static constexpr uint32_t kBits = 9;
  static constexpr uint32_t kSlots = 1u << kBits;
  std::array<uint64_t, kSlots> keys{};
  std::array<uint16_t, kSlots> tags{};
  static constexpr uint32_t slot(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  }
  constexpr PackedIndex() {
    for (uint32_t tag = 1; tag < Tag::kFirstDynamic; ++tag) {
      uint64_t key;
      if (!packName(kFixedNames[tag], key)) continue;
      uint32_t s = slot(key);
      while (tags[s] != 0) s = (s + 1) & (kSlots - 1);
      keys[s] = key;
      tags[s] = static_cast<uint16_t>(tag);
    }
  }
  uint32_t find(uint64_t key) const {
    for (uint32_t s = slot(key);; s = (s + 1) & (kSlots - 1)) {
      if (tags[s] == 0) return Tag::kNone;
      if (keys[s] == key) return tags[s];
    }
  }
};

// Built while compiling, so a lookup has no guard to check.
constexpr PackedIndex kPackedIndex;

}  // namespace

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
  if (uint64_t key; packName(name, key)) {
    if (const uint32_t fixed = kPackedIndex.find(key); fixed != Tag::kNone) return fixed;
  }
  return internOther(name);
}

uint32_t TagTable::internOther(std::u16string_view name) {
  if (const uint32_t fixed = fixedIndex().find(name); fixed != Tag::kNone) return fixed;
  if (auto found = dynamicIds_.find(name); found != dynamicIds_.end()) return found->second;
  const uint32_t tag = Tag::kFirstDynamic + static_cast<uint32_t>(dynamicNames_.size());
  dynamicIds_.emplace(dynamicNames_.emplace_back(name), tag);
  return tag;
}

std::u16string_view TagTable::name(uint32_t tag) const {
  if (tag < Tag::kFirstDynamic) return kFixedNames[tag];
  return dynamicNames_[tag - Tag::kFirstDynamic];
}

}  // namespace vexlor::html
