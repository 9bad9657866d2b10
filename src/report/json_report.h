// The JSON Lines report: one object per fetching cycle, its fields in a fixed order, and the
// resolution of SRC values to the addresses a browser would request.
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
#include "http/http_client.h"
#include "report/json_resources.h"
#include "report/page_summary.h"
#include "term/progress.h"
#include "url/url_resolution.h"

namespace vexlor {

// The most bytes one line of the report may hold for a page whose body was `pageBytes` bytes as
// read: 16 times that, or 16 MiB, whichever is larger. The line of an ordinary page is a small
// part of it; only values that repeat a long part of the page many times meet it.
inline constexpr size_t kReportLineBytesPerPageByte = 16;
inline constexpr size_t kReportLineFloorBytes = size_t{16} << 20;
size_t reportLineBound(size_t pageBytes);

// What is left of a line's bound while the line is made. The parts written whatever the bound
// holds are reserved first; the values that may be left out (a resolved url, written as null)
// then take from what is left in the order the line holds them. Once one does not fit, none
// after it does, however small, so a line is cut at one place and a reader knows where. Every
// list a line carries, now and later, takes from the one budget of its line.
class LineBudget {
 public:
  explicit LineBudget(size_t bound) : left_(bound) {}
  // Bytes the line holds whatever the bound.
  void reserve(size_t bytes) { left_ -= bytes < left_ ? bytes : left_; }
  // Whether `bytes` more would still fit; false once anything was refused.
  bool allows(size_t bytes) const { return !closed_ && bytes <= left_; }
  // Takes `bytes` when they fit; otherwise takes nothing and refuses everything from then on.
  bool take(size_t bytes);
  bool closed() const { return closed_; }

 private:
  size_t left_;
  bool closed_ = false;
};

// Resolves the SRC values of one document as a browser does: against the document's base URL,
// which is the href of its first base element that has one (itself resolved against the
// document's address), or else the document's address. The base is parsed once, for a page of
// many elements.
class SourceResolver {
 public:
  SourceResolver(std::u16string_view documentUrl, const std::optional<std::u16string>& baseHref);
  // The serialised address (ASCII) that `src` (UTF-8) resolves to; none when it does not parse.
  // Without a base (the document's address is no URL) only an absolute address resolves.
  std::optional<std::string> resolve(std::string_view src) const;
  // The same into `href`, whose room serves the next call too; false when it does not parse.
  bool resolveInto(std::string_view src, std::string& href) const;
  // The same, and whether the href is sure to hold nothing JSON escapes whenever `src` holds
  // nothing it escapes (so that a caller that knows its value needs no escape need not look).
  bool resolveInto(std::string_view src, std::string& href, bool& plainWithSrc) const;
  // Whether the href of `src` is `head`, "/", then `tail` (the end of `src`), with no password
  // to mask and nothing JSON escapes that `src` does not hold: the commonest relative value,
  // written without making its href. False when it is not known to be.
  bool resolvesAsIs(std::string_view src, std::string_view& head, std::string_view& tail) const;
  // The length of the base's serialisation: the most one resolution may copy from the base,
  // however short its result.
  size_t baseLength() const { return baseLength_; }

 private:
  std::optional<UrlBase> base_;
  size_t baseLength_ = 0;
  // Whether the base's directory (the start of a relative reference's href) holds nothing
  // JSON escapes, and no user information that a password could be in.
  bool plainDirectory_ = false;
  bool directoryWithoutUser_ = false;
};

// One collection of the report as the document gives it: the count, and the value of one
// attribute (the SRC of the five SRC collections, the href of style sheets and links, the action
// of forms) of every element, kept packed in UTF-8 until the line is made, so that a page of
// many elements costs little more than its values.
class JsonSourceCollection {
 public:
  // The attribute is the member that holds each element's value in its item ("src").
  explicit JsonSourceCollection(std::string_view attribute = "src") : attribute_(attribute) {}
  JsonSourceCollection(JsonSourceCollection&&) noexcept = default;
  JsonSourceCollection& operator=(JsonSourceCollection&&) noexcept = default;
  JsonSourceCollection(const JsonSourceCollection& other) { *this = other; }
  JsonSourceCollection& operator=(const JsonSourceCollection& other);
  // An element with the attribute (UTF-8, maybe empty); `counted`: whether count() holds it.
  void add(std::string_view value, bool counted = true);
  // An element without the attribute: both fields null.
  void addWithoutValue(bool counted = false);
  // Room for this many elements in all, whose values hold this many bytes together.
  void reserve(size_t elements, size_t valueBytes);

  std::string_view attribute() const { return attribute_; }
  // The elements counted, as the text report counts them.
  int32_t count() const { return count_; }
  // The bytes of every value together.
  size_t valueBytes() const { return values_.size(); }
  size_t size() const { return ends_.size(); }
  // The bytes of the elements as the line writes them with every url null, commas included:
  // what the line holds of them whatever its bound.
  size_t bytesWithoutUrls() const { return itemBytes_ + (size() > 0 ? size() - 1 : 0); }
  // Whether no value holds a character that JSON text escapes: each is then written as it is.
  bool escapeFree() const { return escapeFree_; }
  // The bytes of the values of `count` elements from `first` on together.
  size_t valueBytesOf(size_t first, size_t count) const;
  // The value of the element at `index`; none for an element without the attribute. Valid
  // until the next add.
  std::optional<std::string_view> value(size_t index) const;

 private:
  std::string_view attribute_;
  int32_t count_ = 0;
  // The bytes of every element's object with a null url, counted as each is added.
  size_t itemBytes_ = 0;
  bool escapeFree_ = true;
  // Both arrays are faulted in as they are reserved: each is filled to its reserved size.
  ByteBuffer values_;
  // Twice where each element's value ends in values_, plus one when it has the attribute (an
  // element without one ends where the one before it ended).
  PodVector<size_t> ends_;
};

// The elements of a collection as JSON objects {"src": ..., "url": ...} (its attribute's name
// in place of "src"), comma-separated, appended to `out`: each value escaped straight into it,
// each url resolved into one reused string and copied once. Each url is resolved while
// `budget` lets it: a url takes its length in the line, but at least the base's length, the
// work its resolution may cost. Past the first that does not fit every later url is null.
// True when some element with a value lost its url so. With `written`, each element's place in
// `out` is appended to it.
bool appendSourceItems(ByteBuffer& out, const JsonSourceCollection& collection,
                       const SourceResolver& resolver, LineBudget& budget,
                       PodVector<WrittenSource>* written = nullptr);

// What one fetching cycle reports; the members are the object's fields.
struct JsonPageReport {
  // The target's place in the run: 0 for the first command-line target, then in the order read.
  uint64_t index = 0;
  std::u16string url;
  std::u16string finalUrl;
  std::vector<FollowedRedirect> redirects;
  // Where the last response, a redirect that was not followed, points.
  std::optional<std::u16string> location;
  int32_t status = -1;
  std::u16string statusLine;
  std::optional<std::u16string> contentType;
  std::optional<std::u16string> charset;
  int64_t size = 0;
  std::optional<std::u16string> title;
  // Not written: the href of the document's first base element that has one, against which
  // (and `finalUrl`) the SRC values resolve.
  std::optional<std::u16string> baseHref;
  // Not written: the bytes of the page's body as read, which bound the line.
  size_t pageBytes = 0;
  // Images, scripts, embeds, applets and plugins, in the report's order.
  std::array<JsonSourceCollection, 5> sources;
  JsonSourceCollection stylesheets{"href"};
  JsonSourceCollection links{"href"};
  JsonSourceCollection forms{"action"};
  // The fetch's time from its start to its end, and the bytes it received.
  int64_t elapsedMs = 0;
  int64_t wireBytes = 0;
  // What the page loads without a script (json_resources.h).
  JsonResourceList resources;
  struct Failure {
    std::u16string kind;
    std::u16string message;
  };
  std::optional<Failure> error;
  // In a crawl: the page's depth (0 for a target) and the address requested for the page that
  // first linked it (none for a target), written after `index`; none outside a crawl.
  struct CrawlPlace {
    uint64_t depth = 0;
    std::optional<std::u16string> foundOn;
  };
  std::optional<CrawlPlace> crawl;
};

// Fills the report's title, base, collections and counts from the page; `progress` is told
// how far each collection's listing has come.
void readPageForJson(const PageSummary& page, JsonPageReport& report, Progress* progress);

// The object as one line of UTF-8 JSON, ending in LF alone, written into `line` in place of
// what it held. Its resolved urls are cut so that the line holds at most
// reportLineBound(pageBytes) bytes; the other fields are written whole. A collection that lost
// urls to the bound says so with "truncated": true after its items. The buffer's room is kept
// for the next line, so that a run of many pages touches fresh memory only for its longest.
// With `pieces`, a long line's first bytes may go to it, in order, before the line ends (see
// LinePieces); `line` then holds the bytes that follow them, which end the line.
void writeJsonLine(const JsonPageReport& report, ByteBuffer& line,
                   const std::function<void(std::string_view)>* pieces = nullptr);
// The same line as a string of its own.
std::string jsonLine(const JsonPageReport& report);

}  // namespace vexlor
