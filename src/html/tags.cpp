/*
 * Turns tag names into small integer ids and back, so that other code can compare tags as numbers.
 * A name is looked up first in a table of packed short names, then in a hash table of all the
 * fixed names, and last among the names this TagTable has met, where an unknown one gets the next
 * free id. The two fixed tables are constant once built and shared by every TagTable; ids from
 * Tag::kFirstDynamic on mean something only to the table that gave them.
 */
#include "html/tags.h"

#include <array>
#include <new>

namespace vexlor::html {
namespace {

// Indexed by tag id. Entry 0 is a placeholder that neither index stores, which lets a 0 in their
// slots mean empty.
constexpr std::array<std::string_view, Tag::kFirstDynamic> kFixedNames = {
    "",
#define VEXLOR_TAG_NAME(id, text) "" text,
    VEXLOR_HTML_TAGS(VEXLOR_TAG_NAME)
#undef VEXLOR_TAG_NAME
};

uint32_t hashName(std::string_view name) {
  uint32_t h = 2166136261u;
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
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
  uint32_t find(std::string_view name) const {
    // A miss ends only at an empty slot, so the fixed names must never fill the table.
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

// "td" gives 0x0200000000006474: length 2 in the top byte, 't' (0x74) lowest, 'd' (0x64) next. The
// key may be used only when this returns true, since masking to seven bits would let a non-ASCII
// name pass for an ASCII one.
constexpr bool packName(std::string_view name, uint64_t& key) {
  if (name.size() > kMaxPacked) return false;
  uint64_t k = static_cast<uint64_t>(name.size()) << 56;
  unsigned all = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    all |= c;
    k |= static_cast<uint64_t>(c & 0x7F) << (8 * i);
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
    // Takes the product's top 9 bits, which depend on the whole key; its low bits would depend on
    // the first characters alone.
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  }
  constexpr PackedIndex() {
    for (uint32_t tag = 1; tag < Tag::kFirstDynamic; ++tag) {
      uint64_t key;
      // Names that don't pack are found through FixedIndex only.
      if (!packName(kFixedNames[tag], key)) continue;
      uint32_t s = slot(key);
      while (tags[s] != 0) s = (s + 1) & (kSlots - 1);
      keys[s] = key;
      tags[s] = static_cast<uint16_t>(tag);
    }
  }
  uint32_t find(uint64_t key) const {
    for (uint32_t s = slot(key);; s = (s + 1) & (kSlots - 1)) {
      // Emptiness is read from the tag, before the key is compared.
      if (tags[s] == 0) return Tag::kNone;
      if (keys[s] == key) return tags[s];
    }
  }
};

// Built while compiling, so a lookup has no guard to check.
constexpr PackedIndex kPackedIndex;

}  // namespace

std::string_view svgAdjustedTagName(uint32_t tag) {
  switch (tag) {
    case Tag::kAltglyph:
      return "altGlyph";
    case Tag::kAltglyphdef:
      return "altGlyphDef";
    case Tag::kAltglyphitem:
      return "altGlyphItem";
    case Tag::kAnimatecolor:
      return "animateColor";
    case Tag::kAnimatemotion:
      return "animateMotion";
    case Tag::kAnimatetransform:
      return "animateTransform";
    case Tag::kClippath:
      return "clipPath";
    case Tag::kFeblend:
      return "feBlend";
    case Tag::kFecolormatrix:
      return "feColorMatrix";
    case Tag::kFecomponenttransfer:
      return "feComponentTransfer";
    case Tag::kFecomposite:
      return "feComposite";
    case Tag::kFeconvolvematrix:
      return "feConvolveMatrix";
    case Tag::kFediffuselighting:
      return "feDiffuseLighting";
    case Tag::kFedisplacementmap:
      return "feDisplacementMap";
    case Tag::kFedistantlight:
      return "feDistantLight";
    case Tag::kFedropshadow:
      return "feDropShadow";
    case Tag::kFeflood:
      return "feFlood";
    case Tag::kFefunca:
      return "feFuncA";
    case Tag::kFefuncb:
      return "feFuncB";
    case Tag::kFefuncg:
      return "feFuncG";
    case Tag::kFefuncr:
      return "feFuncR";
    case Tag::kFegaussianblur:
      return "feGaussianBlur";
    case Tag::kFeimage:
      return "feImage";
    case Tag::kFemerge:
      return "feMerge";
    case Tag::kFemergenode:
      return "feMergeNode";
    case Tag::kFemorphology:
      return "feMorphology";
    case Tag::kFeoffset:
      return "feOffset";
    case Tag::kFepointlight:
      return "fePointLight";
    case Tag::kFespecularlighting:
      return "feSpecularLighting";
    case Tag::kFespotlight:
      return "feSpotLight";
    case Tag::kFetile:
      return "feTile";
    case Tag::kFeturbulence:
      return "feTurbulence";
    case Tag::kForeignObject:
      return "foreignObject";
    case Tag::kGlyphref:
      return "glyphRef";
    case Tag::kLineargradient:
      return "linearGradient";
    case Tag::kRadialgradient:
      return "radialGradient";
    case Tag::kTextpath:
      return "textPath";
    // An empty view means the tag has no mixed-case SVG spelling.
    default: return {};
  }
}

uint32_t TagTable::intern(std::string_view name) {
  if (uint64_t key; packName(name, key)) {
    if (const uint32_t fixed = kPackedIndex.find(key); fixed != Tag::kNone) return fixed;
  }
  return internOther(name);
}

// Reached by long and non-ASCII names and by short ones the packed index lacks.
uint32_t TagTable::internOther(std::string_view name) {
  if (const uint32_t fixed = fixedIndex().find(name); fixed != Tag::kNone) return fixed;
  if (auto found = dynamicIds_.find(name); found != dynamicIds_.end()) return found->second;
  // The id is the name's index in dynamicNames_ plus kFirstDynamic: the third new name gets
  // kFirstDynamic + 2, and name() subtracts it again.
  const uint32_t tag = Tag::kFirstDynamic + static_cast<uint32_t>(dynamicNames_.size());
  // Thrown before either container changes.
  if (tag >= kIdLimit) throw std::bad_alloc();
  // The map's key is made from the element just appended, not from the caller's view.
  dynamicIds_.emplace(dynamicNames_.emplace_back(name), tag);
  return tag;
}

// `tag` must be a fixed id or one this table's intern returned.
std::string_view TagTable::name(uint32_t tag) const {
  if (tag < Tag::kFirstDynamic) return kFixedNames[tag];
  return dynamicNames_[tag - Tag::kFirstDynamic];
}

}  // namespace vexlor::html
