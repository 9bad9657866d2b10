// The "resources" member of a JSON report line: what the page loads without a script, each
// {"element": ..., "attribute": ..., "value": ..., "url": ...} (a link's item also has "rel"
// after "attribute"), kept packed from the page summary until the line is made. The SRC value
// of an img, script or embed element is not copied again: its item names the item of the SRC
// collection it repeats, whose value and url the line holds already.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"
#include "report/page_summary.h"

namespace vexlor {

class JsonWriter;
class JsonSourceCollection;
class LineBudget;
class SourceResolver;

// Where the line holds an item of a SRC collection: its value from `at` on (as JSON text), then
// ,"url": and the url's urlSize bytes (0: the url is null).
struct WrittenSource {
  size_t at = 0;
  size_t urlSize = 0;
};

// The SRC collections of the line, in report order, whose items a resource may repeat, and
// (while the line is written) where the line holds the items of each.
struct RepeatedSources {
  std::array<const JsonSourceCollection*, kSrcCollectionCount> collections{};
  std::array<const PodVector<WrittenSource>*, kSrcCollectionCount> written{};
};

class JsonResourceList {
 public:
  struct Item {
    std::string_view element;
    std::string_view attribute;
    std::optional<std::string_view> rel;
    std::string_view value;  // empty for an item that repeats a SRC item
    SrcCollection collection;
    uint32_t source;  // the SRC item it repeats; PageResource::kNoSource for none
  };

  // Copies the resource's texts, but for the value of one that repeats a SRC item; its element
  // and attribute names are static text.
  void add(const PageResource& resource);
  size_t size() const { return entries_.size(); }
  // Room for this many resources.
  void reserve(size_t resources) { entries_.reserve(resources); }
  // Whether some resource repeats an item of the collection.
  bool repeats(SrcCollection collection) const {
    return (repeated_ >> static_cast<unsigned>(collection) & 1) != 0;
  }
  // Valid until the next add.
  Item item(size_t index) const;

 private:
  struct Entry {
    std::string_view element;
    std::string_view attribute;
    size_t relEnd;    // the rel is [the previous entry's valueEnd, relEnd)
    size_t valueEnd;  // the value is [relEnd, valueEnd)
    uint32_t source;
    SrcCollection collection;
    bool hasRel;
  };
  std::string texts_;
  std::vector<Entry> entries_;
  unsigned repeated_ = 0;  // a bit for each collection that repeats() tells of
};

// Copies the summary's resources into the list.
void readResourcesForJson(const PageSummary& page, JsonResourceList& list);

// Writes the member "resources": {"count": N, "items": [...]} into the open object. Each url
// is resolved while `budget` lets it, as a SRC item's is (its length in the line, at least the
// base's); from the first that does not fit on, every url is null and the object ends in
// "truncated": true. Without a resolver and a budget (the measuring of what the line holds
// whatever the bound) the items are left out: resourcesWithoutUrlsSize tells their bytes.
// An item that repeats a SRC item whose url the line holds copies its value and url from there.
void writeResources(JsonWriter& json, const JsonResourceList& list,
                    const RepeatedSources& sources, const SourceResolver* resolver,
                    LineBudget* budget);

// The bytes the items take in the line with every url null, and the "truncated" member,
// measured one item at a time (no copy of the list is made).
size_t resourcesWithoutUrlsSize(const JsonResourceList& list, const RepeatedSources& sources);

}  // namespace vexlor
