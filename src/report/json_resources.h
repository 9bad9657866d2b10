// The "resources" member of a JSON report line: what the page loads without a script, each
// {"element": ..., "attribute": ..., "value": ..., "url": ...} (a link's item also has "rel"
// after "attribute"), kept packed from the page summary until the line is made.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/page_summary.h"

namespace vexlor {

class JsonWriter;
class LineBudget;
class SourceResolver;

class JsonResourceList {
 public:
  struct Item {
    std::string_view element;
    std::string_view attribute;
    std::optional<std::string_view> rel;
    std::string_view value;
  };

  // Copies the resource's texts; its element and attribute names are static text.
  void add(const PageResource& resource);
  size_t size() const { return entries_.size(); }
  // Valid until the next add.
  Item item(size_t index) const;

 private:
  struct Entry {
    std::string_view element;
    std::string_view attribute;
    size_t relEnd;    // the rel is [the previous entry's valueEnd, relEnd)
    size_t valueEnd;  // the value is [relEnd, valueEnd)
    bool hasRel;
  };
  std::string texts_;
  std::vector<Entry> entries_;
};

// Copies the summary's resources into the list.
void readResourcesForJson(const PageSummary& page, JsonResourceList& list);

// Writes the member "resources": {"count": N, "items": [...]} into the open object. Each url
// is resolved while `budget` lets it, as a SRC item's is (its length in the line, at least the
// base's); from the first that does not fit on, every url is null and the object ends in
// "truncated": true. Without a resolver and a budget (the measuring of what the line holds
// whatever the bound) the items are left out: resourcesWithoutUrlsSize tells their bytes.
void writeResources(JsonWriter& json, const JsonResourceList& list, const SourceResolver* resolver,
                    LineBudget* budget);

// The bytes the items take in the line with every url null, and the "truncated" member,
// measured one item at a time (no copy of the list is made).
size_t resourcesWithoutUrlsSize(const JsonResourceList& list);

}  // namespace vexlor
