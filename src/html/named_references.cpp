#include "html/named_references.h"

#include <algorithm>
#include <iterator>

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

}  // namespace

NamedReferenceMatch matchNamedReference(std::u16string_view text) {
  NamedReferenceMatch best;
  const Row* lo = std::begin(kRows);
  const Row* hi = std::end(kRows);
  // Rows sharing the first k matched characters form one sorted run; each step narrows it.
  for (size_t k = 0; k < text.size() && lo < hi; ++k) {
    const char16_t c = text[k];
    if (c > 0x7F) break;
    const int want = c;
    lo = std::lower_bound(lo, hi, want, [k](const Row& r, int v) { return charAt(r, k) < v; });
    hi = std::upper_bound(lo, hi, want, [k](int v, const Row& r) { return v < charAt(r, k); });
    if (lo < hi && lo->name[k + 1] == 0) best = {k + 1, lo->first, lo->second};
  }
  return best;
}

}  // namespace vexlor::html
