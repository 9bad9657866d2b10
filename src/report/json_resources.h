// The "resources" member of a JSON report line: what the page loads without a script, each
// {"element": ..., "attribute": ..., "value": ..., "url": ...} (a link's item also has "rel"
// after "attribute"), kept packed from the page summary until the line is made. The SRC value
// of an img, script or embed element is not copied again: its item names the item of the SRC
// collection it repeats, whose value and url the line holds already.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// ,"url": and the url's urlSize bytes, `tail` bytes from the value's start to the url's end
// (urlSize 0: the url is null, or too long to be noted so).
struct WrittenSource {
  size_t at = 0;
  uint32_t tail = 0;
  uint32_t urlSize = 0;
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
  // and attribute names are static text. Resources that repeat SRC items one after the other
  // (the img src of a page of images) are kept as one run, whatever their number.
  void add(const PageResource& resource) { add(resource, 1); }
  // The resource, then `count` - 1 more that repeat the SRC items after its own, each like it
  // (one run of the summary's resources).
  void add(const PageResource& first, uint32_t count);
  size_t size() const { return size_; }
  // Whether some resource repeats an item of the collection.
  bool repeats(SrcCollection collection) const {
    return (repeated_ >> static_cast<unsigned>(collection) & 1) != 0;
  }
  // Calls `f(first, count)` for each run of items in order: `first`, then, when count is more
  // than 1, the items that repeat the SRC items after first's, each like it (valid during the
  // call).
  template <typename F>
  void forEachRun(F&& f) const {
    const std::string_view texts(texts_);
    size_t begin = 0;
    for (const Entry& e : entries_) {
      Item item{e.element,    e.attribute,
                std::nullopt, texts.substr(e.relEnd, e.valueEnd - e.relEnd),
                e.collection, e.source};
      if (e.hasRel) item.rel = texts.substr(begin, e.relEnd - begin);
      begin = e.valueEnd;
      f(item, e.run);
    }
  }

 private:
  struct Entry {
    std::string_view element;
    std::string_view attribute;
    size_t relEnd;    // the rel is [the previous entry's valueEnd, relEnd)
    size_t valueEnd;  // the value is [relEnd, valueEnd)
    uint32_t source;
    // The items the entry stands for: its own, then one for each SRC item after `source`.
    uint32_t run;
    SrcCollection collection;
    bool hasRel;
  };
  std::string texts_;
  std::vector<Entry> entries_;
  size_t size_ = 0;
  unsigned repeated_ = 0;  // a bit for each collection that repeats() tells of
};

// Copies the summary's resources into the list.
void readResourcesForJson(const PageSummary& page, JsonResourceList& list);

// Where a long line goes in pieces, before it ends, when one page is in flight: the items of
// its resources, which may be most of it, are written from room that each piece reuses, so that
// the line touches fresh memory only for what comes before them. The first piece is the line
// from its start; the part before the resources stays in the buffer (the items copy from it).
class LinePieces {
 public:
  // Each piece, the next bytes of the line, goes to `write`.
  explicit LinePieces(const std::function<void(std::string_view)>& write) : write_(&write) {}
  // The line's buffer keeps its first `bytes` (once they are written, too).
  void keep(size_t bytes) { kept_ = bytes; }
  // Writes what the buffer holds past the kept part when it reaches a piece's size (with the
  // kept part before it the first time) and leaves the kept part alone in the buffer.
  void maybeWrite(ByteBuffer& out);
  // Once the line has ended: drops the kept part from `line` when it was written, so that
  // `line` holds the bytes not yet written.
  void dropWritten(ByteBuffer& line) const;
  static constexpr size_t kPieceBytes = 256 * 1024;

 private:
  const std::function<void(std::string_view)>* write_;
  size_t kept_ = 0;
  bool written_ = false;
};

// Writes the member "resources": {"count": N, "items": [...]} into the open object. Each url
// is resolved while `budget` lets it, as a SRC item's is (its length in the line, at least the
// base's); from the first that does not fit on, every url is null and the object ends in
// "truncated": true. Without a resolver and a budget (the measuring of what the line holds
// whatever the bound) the items are left out: resourcesWithoutUrlsSize tells their bytes.
// An item that repeats a SRC item whose url the line holds copies its value and url from there.
// With `pieces`, the line may be written in pieces as the items are appended.
void writeResources(JsonWriter& json, const JsonResourceList& list,
                    const RepeatedSources& sources, const SourceResolver* resolver,
                    LineBudget* budget, LinePieces* pieces = nullptr);

// The bytes the items take in the line with every url null, and the "truncated" member,
// measured one item at a time (no copy of the list is made).
size_t resourcesWithoutUrlsSize(const JsonResourceList& list, const RepeatedSources& sources);

}  // namespace vexlor
