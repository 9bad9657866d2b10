#include "html/named_references.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vexlor::html {
namespace {

struct Row {
  const char* name;
  char32_t first, second;
};

constexpr Row kRows[] = {
#include "html/named_references_table.inc"
};

// The row's character at `index`, or -1 at its end, so shorter names sort first. Rows left in
// the search range have matched `index` characters already, so the read stays inside the name.
int charAt(const Row& row, size_t index) {
  const unsigned char c = static_cast<unsigned char>(row.name[index]);
  return c == 0 ? -1 : c;
}

// The run of rows for each first character, found once.
struct FirstCharRanges {
  uint16_t begin[128] = {}, end[128] = {};
  FirstCharRanges() {
    for (size_t i = std::size(kRows); i-- > 0;) {
      const unsigned char c = static_cast<unsigned char>(kRows[i].name[0]);
      begin[c] = static_cast<uint16_t>(i);
      if (end[c] == 0) end[c] = static_cast<uint16_t>(i + 1);
    }
  }
};

const FirstCharRanges& firstCharRanges() {
  static const FirstCharRanges ranges;
  return ranges;
}

bool startsWith(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (text[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

NamedReferenceMatch matchNamedReference(std::string_view text) {
  // The references pages use most. Every name ends at its ";", so no longer name can match
  // a text that starts with one of these.
  if (!text.empty()) {
    switch (text[0]) {
      case 'a': if (startsWith(text, "amp;")) return {4, '&', 0}; break;
      case 'l': if (startsWith(text, "lt;")) return {3, '<', 0}; break;
      case 'g': if (startsWith(text, "gt;")) return {3, '>', 0}; break;
      case 'q': if (startsWith(text, "quot;")) return {5, '"', 0}; break;
      case 'n': if (startsWith(text, "nbsp;")) return {5, 0xA0, 0}; break;
      default: break;
    }
  }
  NamedReferenceMatch best;
  if (text.empty() || static_cast<unsigned char>(text[0]) > 0x7F) return best;
  const FirstCharRanges& ranges = firstCharRanges();
  const Row* lo = std::begin(kRows) + ranges.begin[static_cast<unsigned char>(text[0])];
  const Row* hi = std::begin(kRows) + ranges.end[static_cast<unsigned char>(text[0])];
  if (lo < hi && lo->name[1] == 0) best = {1, lo->first, lo->second};
  // Rows sharing the first k matched characters form one sorted run; each step narrows it.
  for (size_t k = 1; k < text.size() && lo < hi; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c > 0x7F) break;
    const int want = c;
    lo = std::lower_bound(lo, hi, want, [k](const Row& r, int v) { return charAt(r, k) < v; });
    hi = std::upper_bound(lo, hi, want, [k](int v, const Row& r) { return v < charAt(r, k); });
    if (lo < hi && lo->name[k + 1] == 0) best = {k + 1, lo->first, lo->second};
  }
  return best;
}

}  // namespace vexlor::html
