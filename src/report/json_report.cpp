#include "report/json_report.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/shown_address.h"
#include "base/text.h"
#include "report/json_writer.h"
#include "report/progress_shown.h"
#include "url/url_parser.h"

namespace vexlor {
namespace {

constexpr std::string_view kTruncated = ",\"truncated\":true";
constexpr std::string_view kNullUrl = ",\"url\":null}";
// An element's object but for its attribute's name and its value: {"":,"url":null}.
constexpr size_t kItemFrameBytes = 4 + kNullUrl.size();
constexpr std::string_view kNull = "null";

// Appends the elements of the collection at an index to the line's text, and tells whether it
// lost urls to the bound.
using ItemsWriter = std::function<bool(ByteBuffer& out, const JsonSourceCollection&)>;

void writeSources(JsonWriter& json, const JsonSourceCollection& collection,
                  const ItemsWriter& writeItems) {
  json.beginObject();
  json.key("count");
  json.number(collection.count());
  json.key("items");
  json.beginArray();
  // The elements are written as JSON text, and nothing follows them in the array.
  const bool truncated = writeItems(json.text(), collection);
  json.endArray();
  // Only a line that met its bound has the member, so every other line is as it always was.
  if (truncated) json.text().append(kTruncated.data(), kTruncated.size());
  json.endObject();
}

// Appends the line to `out`. Without a resolver and a budget, every url of the resources is
// left out (the measuring of the frame).
void writeLine(const JsonPageReport& report, const ItemsWriter& writeItems,
               const RepeatedSources& sources, const SourceResolver* resolver, LineBudget* budget,
               LinePieces* pieces, ByteBuffer& out) {
  JsonWriter json(out);
  json.beginObject();
  json.key("index");
  json.number(static_cast<int64_t>(report.index));
  if (report.crawl) {
    json.key("depth");
    json.number(static_cast<int64_t>(report.crawl->depth));
    json.key("found_on");
    json.optionalString(report.crawl->foundOn);
  }
  json.key("url");
  json.string(report.url);
  json.key("final_url");
  json.string(report.finalUrl);
  json.key("redirects");
  json.beginArray();
  for (const FollowedRedirect& redirect : report.redirects) {
    json.beginObject();
    json.key("status");
    json.number(redirect.status);
    json.key("location");
    json.string(redirect.location);
    json.endObject();
  }
  json.endArray();
  json.key("location");
  json.optionalString(report.location);
  json.key("status");
  json.number(report.status);
  json.key("status_line");
  json.string(report.statusLine);
  json.key("content_type");
  json.optionalString(report.contentType);
  json.key("charset");
  json.optionalString(report.charset);
  json.key("size");
  json.number(report.size);
  json.key("title");
  json.optionalString(report.title);
  for (size_t i = 0; i < report.sources.size(); ++i) {
    json.key(kSrcCollections[i].name);
    writeSources(json, report.sources[i], writeItems);
  }
  json.key("stylesheets");
  writeSources(json, report.stylesheets, writeItems);
  json.key("links");
  writeSources(json, report.links, writeItems);
  json.key("forms");
  writeSources(json, report.forms, writeItems);
  writeResources(json, report.resources, sources, resolver, budget, pieces);
  json.key("elapsed_ms");
  json.number(report.elapsedMs);
  json.key("wire_bytes");
  json.number(report.wireBytes);
  json.key("error");
  if (report.error) {
    json.beginObject();
    json.key("kind");
    json.string(report.error->kind);
    json.key("message");
    json.string(report.error->message);
    json.endObject();
  } else {
    json.null();
  }
  json.endObject();
  out.push_back('\n');
}

// Whether withPasswordMasked may change `href`: whether an "@" is in its authority, which
// runs from the first "://" to the first "/", "\", "?" or "#".
bool mayHoldPassword(std::string_view href) {
  const size_t separator = href.find("://");
  if (separator == std::string_view::npos) return false;
  // By hand: find_first_of searches its set once for every byte.
  for (size_t i = separator + 3; i < href.size(); ++i) {
    const char c = href[i];
    if (c == '@') return true;
    if (c == '/' || c == '\\' || c == '?' || c == '#') return false;
  }
  return false;
}

}  // namespace

size_t reportLineBound(size_t pageBytes) {
  const size_t scaled = pageBytes > kReportLineFloorBytes / kReportLineBytesPerPageByte
                            ? pageBytes * kReportLineBytesPerPageByte
                            : 0;
  return scaled > kReportLineFloorBytes ? scaled : kReportLineFloorBytes;
}

bool LineBudget::take(size_t bytes) {
  if (!allows(bytes)) {
    closed_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

// Every collection of a line, in its order.
std::array<const JsonSourceCollection*, kSrcCollectionCount + 3> collectionsOf(
    const JsonPageReport& report) {
  std::array<const JsonSourceCollection*, kSrcCollectionCount + 3> all{};
  for (size_t i = 0; i < kSrcCollectionCount; ++i) all[i] = &report.sources[i];
  all[kSrcCollectionCount] = &report.stylesheets;
  all[kSrcCollectionCount + 1] = &report.links;
  all[kSrcCollectionCount + 2] = &report.forms;
  return all;
}

void writeJsonLine(const JsonPageReport& report, ByteBuffer& line,
                   const std::function<void(std::string_view)>* pieces) {
  // What the line holds whatever the bound: itself with empty collections, their elements with
  // null urls, and room for every collection to say it was cut. The frame is written once to
  // measure it, into the line's own room.
  const auto collections = collectionsOf(report);
  size_t itemsSize = 0;
  for (const JsonSourceCollection* collection : collections)
    itemsSize += collection->bytesWithoutUrls();
  // The SRC items that resources repeat, and where the line holds them once written.
  RepeatedSources sources;
  std::array<PodVector<WrittenSource>, kSrcCollectionCount> written;
  for (size_t i = 0; i < kSrcCollectionCount; ++i) sources.collections[i] = &report.sources[i];
  itemsSize += resourcesWithoutUrlsSize(report.resources, sources);
  const ItemsWriter noItems = [](ByteBuffer&, const JsonSourceCollection&) { return false; };
  line.clear();
  writeLine(report, noItems, sources, nullptr, nullptr, nullptr, line);
  const size_t frame = line.size();
  line.clear();
  const size_t bound = reportLineBound(report.pageBytes);
  LineBudget budget(bound);
  budget.reserve(frame + itemsSize + collections.size() * kTruncated.size());
  const SourceResolver resolver(report.finalUrl, report.baseHref);
  // Room for the urls too, each about its base and its value, so that a line of many
  // elements does not grow step by step; never more than the bound lets in.
  size_t urlsSize = 0;
  for (const JsonSourceCollection* collection : collections) {
    urlsSize += collection->size() * resolver.baseLength() + collection->valueBytes();
  }
  line.reserve(frame + itemsSize + std::min(urlsSize, bound));
  // Only the collections that resources repeat items of need to say where their items are.
  std::array<bool, kSrcCollectionCount> repeated{};
  for (size_t i = 0; i < kSrcCollectionCount; ++i) {
    repeated[i] = report.resources.repeats(kSrcCollections[i].collection);
    if (repeated[i]) sources.written[i] = &written[i];
  }
  std::optional<LinePieces> linePieces;
  if (pieces != nullptr) linePieces.emplace(*pieces);
  writeLine(
      report,
      [&](ByteBuffer& out, const JsonSourceCollection& collection) {
        PodVector<WrittenSource>* spots = nullptr;
        for (size_t i = 0; i < kSrcCollectionCount; ++i) {
          if (repeated[i] && &collection == &report.sources[i]) spots = &written[i];
        }
        return appendSourceItems(out, collection, resolver, budget, spots);
      },
      sources, &resolver, &budget, linePieces ? &*linePieces : nullptr, line);
  if (linePieces) linePieces->dropWritten(line);
}

std::string jsonLine(const JsonPageReport& report) {
  ByteBuffer line;
  writeJsonLine(report, line);
  return std::string(line.view());
}

// UTF-16 text reaches the URL parser as valid UTF-8: utf16ToUtf8 writes an unpaired surrogate
// as U+FFFD, as the standard's decoding of the text would.
SourceResolver::SourceResolver(std::u16string_view documentUrl,
                               const std::optional<std::u16string>& baseHref) {
  std::optional<UrlRecord> base = parseUrl(utf16ToUtf8(documentUrl), nullptr);
  if (baseHref) {
    const UrlRecord* address = base ? &*base : nullptr;
    if (std::optional<UrlRecord> href = parseUrl(utf16ToUtf8(*baseHref), address)) {
      base = std::move(href);
    }
  }
  if (base) {
    baseLength_ = base->serialize().size();
    base_.emplace(std::move(*base));
    const std::string& directory = base_->directory();
    plainDirectory_ = jsonUtf8StringSize(directory) == directory.size() + 2;
    directoryWithoutUser_ = base_->record().username.empty() && base_->record().password.empty();
  }
}

std::optional<std::string> SourceResolver::resolve(std::string_view src) const {
  std::string href;
  if (!resolveInto(src, href)) return std::nullopt;
  return href;
}

bool SourceResolver::resolveInto(std::string_view src, std::string& href) const {
  bool plainWithSrc;
  return resolveInto(src, href, plainWithSrc);
}

bool SourceResolver::resolveInto(std::string_view src, std::string& href,
                                 bool& plainWithSrc) const {
  plainWithSrc = false;
  UrlBase::Reading reading = UrlBase::Reading::kParser;
  if (base_) {
    if (!base_->resolveInto(src, href, reading)) return false;
  } else if (std::optional<UrlRecord> url = parseUrl(src, nullptr)) {
    href = url->serialize();
  } else {
    return false;
  }
  // The quick reading of an address with a plain host of its own has no user information; a
  // relative one has the base's, which was looked at once.
  if (reading == UrlBase::Reading::kAddress ||
      (reading == UrlBase::Reading::kRelative && directoryWithoutUser_)) {
    plainWithSrc = reading == UrlBase::Reading::kAddress || plainDirectory_;
    return true;
  }
  // A relative value takes the user information of its base, and an absolute one may bring
  // its own: no password is shown either way. Without an "@" in the authority there is none
  // to mask, and the href is not copied.
  if (href.find('@') != std::string::npos && mayHoldPassword(href)) {
    href = withPasswordMasked(href);
  }
  return true;
}

bool SourceResolver::resolvesAsIs(std::string_view src, std::string_view& head,
                                  std::string_view& tail) const {
  size_t directoryBytes = 0;
  size_t from = 0;
  if (!base_ || !directoryWithoutUser_ || !plainDirectory_ ||
      !base_->readsAsIs(src, directoryBytes, from)) {
    return false;
  }
  head = std::string_view(base_->directory()).substr(0, directoryBytes);
  tail = src.substr(from);
  return true;
}

JsonSourceCollection& JsonSourceCollection::operator=(const JsonSourceCollection& other) {
  if (this == &other) return *this;
  attribute_ = other.attribute_;
  count_ = other.count_;
  itemBytes_ = other.itemBytes_;
  escapeFree_ = other.escapeFree_;
  values_.clear();
  values_.append(other.values_.begin(), other.values_.size());
  ends_.clear();
  ends_.append(other.ends_.begin(), other.ends_.size());
  return *this;
}

void JsonSourceCollection::add(std::string_view value, bool counted) {
  if (counted) ++count_;
  values_.append(value.data(), value.size());
  ends_.push_back(values_.size() * 2 + 1);
  const size_t written = jsonUtf8StringSize(value);
  escapeFree_ = escapeFree_ && written == value.size() + 2;
  itemBytes_ += kItemFrameBytes + attribute_.size() + written;
}

void JsonSourceCollection::addWithoutValue(bool counted) {
  if (counted) ++count_;
  ends_.push_back(values_.size() * 2);
  itemBytes_ += kItemFrameBytes + attribute_.size() + kNull.size();
}

void JsonSourceCollection::reserve(size_t elements, size_t valueBytes) {
  ends_.prefaultOnGrowth();
  values_.prefaultOnGrowth();
  ends_.reserve(elements);
  values_.reserve(valueBytes);
}

size_t JsonSourceCollection::valueBytesOf(size_t first, size_t count) const {
  if (count == 0) return 0;
  const size_t begin = first > 0 ? ends_[first - 1] / 2 : 0;
  return ends_[first + count - 1] / 2 - begin;
}

std::optional<std::string_view> JsonSourceCollection::value(size_t index) const {
  if ((ends_[index] & 1) == 0) return std::nullopt;
  const size_t begin = index > 0 ? ends_[index - 1] / 2 : 0;
  return values_.view().substr(begin, ends_[index] / 2 - begin);
}

namespace {

// Every element of a list of attribute values, each counted.
void addEach(JsonSourceCollection& collection, const std::vector<AttributeValue>& values) {
  size_t valueBytes = 0;
  for (const AttributeValue& value : values) valueBytes += value ? value->size() : 0;
  collection.reserve(values.size(), valueBytes);
  for (const AttributeValue& value : values) {
    if (value) {
      collection.add(*value);
    } else {
      collection.addWithoutValue(true);
    }
  }
}

}  // namespace

void readPageForJson(const PageSummary& page, JsonPageReport& report, Progress* progress) {
  if (!page.title.empty()) report.title = utf8ToUtf16(page.title);
  // The values are resolved when the line is made, which bounds them by the whole line.
  if (page.baseHref) report.baseHref = utf8ToUtf16(*page.baseHref);
  for (size_t i = 0; i < kSrcCollections.size(); ++i) {
    const std::vector<AttributeValue>& srcs = page.sources(kSrcCollections[i].collection);
    JsonSourceCollection& sources = report.sources[i];
    size_t valueBytes = 0;
    for (const AttributeValue& src : srcs) valueBytes += src ? src->size() : 0;
    sources.reserve(srcs.size(), valueBytes);
    const auto length = static_cast<int64_t>(srcs.size());
    std::optional<ProgressShown> shown;
    if (length > 0) shown.emplace(progress);
    for (int64_t index = 0; index < length; ++index) {
      const AttributeValue& src = srcs[static_cast<size_t>(index)];
      // The text report's "no SRC= for this element" is null here; an empty value is "", not
      // counted, as the text report counts.
      if (src) {
        sources.add(*src, !src->empty());
      } else {
        sources.addWithoutValue();
      }
      if (progress != nullptr) progress->listed(kSrcCollections[i].name16, index + 1, length);
    }
  }
  addEach(report.stylesheets, page.styleSheetHrefs);
  size_t linkBytes = 0;
  for (const std::string_view href : page.linkHrefs) linkBytes += href.size();
  report.links.reserve(page.linkHrefs.size(), linkBytes);
  for (const std::string_view href : page.linkHrefs) report.links.add(href);
  addEach(report.forms, page.formActions);
  readResourcesForJson(page, report.resources);
}

namespace {

// Appends bytes at `to`, within room already made; gives the end. An empty view may have no
// data at all (an empty attribute value), which memcpy must not be given.
char* put(char* to, std::string_view bytes) {
  if (bytes.empty()) return to;
  std::memcpy(to, bytes.data(), bytes.size());
  return to + bytes.size();
}

}  // namespace

bool appendSourceItems(ByteBuffer& out, const JsonSourceCollection& collection,
                       const SourceResolver& resolver, LineBudget& budget,
                       PodVector<WrittenSource>* written) {
  constexpr std::string_view kUrl = ",\"url\":";
  // {"src":, and {"src":null,"url":null}
  std::string opening = "{\"";
  opening += collection.attribute();
  opening += "\":";
  const std::string withoutValue = opening + "null" + std::string(kNullUrl);
  bool truncated = false;
  std::string href;
  bool plainWithSrc = false;
  if (written != nullptr) {
    // Filled to its reserved size: faulted in at once.
    written->prefaultOnGrowth();
    written->reserve(collection.size());
  }
  for (size_t i = 0; i < collection.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::optional<std::string_view> value = collection.value(i);
    if (written != nullptr) written->push_back({out.size() + opening.size(), 0});
    if (!value) {
      out.append(withoutValue.data(), withoutValue.size());
      continue;
    }
    // An empty SRC loads nothing: its url is null. (An empty href or action is the page itself,
    // as the URL standard resolves it.)
    if (value->empty() && collection.attribute() == "src") {
      out.append(opening.data(), opening.size());
      out.append("\"\"", 2);
      out.append(kNullUrl.data(), kNullUrl.size());
      continue;
    }
    // A resolution copies at most the base and what the value brings: refused before it starts
    // when the base alone would not fit, so that a long base costs nothing past the bound.
    // The commonest relative value of an escape-free collection is written straight from the
    // base's directory and the value, its href not made.
    std::string_view head;
    std::string_view rest;
    const bool allowed = budget.allows(resolver.baseLength());
    const bool asIs =
        allowed && collection.escapeFree() && resolver.resolvesAsIs(*value, head, rest);
    const bool resolved = asIs || (allowed && resolver.resolveInto(*value, href, plainWithSrc));
    const size_t urlSize = !resolved                                 ? 0
                           : asIs                                    ? head.size() + rest.size() + 3
                           : collection.escapeFree() && plainWithSrc ? href.size() + 2
                                                                     : jsonUtf8StringSize(href);
    const bool kept = budget.take(std::max(urlSize, resolver.baseLength()));
    if (!kept) truncated = true;
    const bool urlWritten = kept && resolved;
    // Noted only when the url and what comes before it in the item fit the note's fields.
    const size_t tail = value->size() + 2 + kUrl.size() + urlSize;  // as written escape-free
    const bool noted = written != nullptr && urlWritten && tail <= UINT32_MAX;
    if (collection.escapeFree() && (!urlWritten || asIs || urlSize == href.size() + 2)) {
      // Nothing to escape: the object is copied together in room made once.
      char* const begin = out.reserveTail(opening.size() + value->size() + 2 + kUrl.size() +
                                          std::max(urlSize, kNull.size()) + 1);
      char* at = put(begin, opening);
      *at++ = '"';
      at = put(at, *value);
      *at++ = '"';
      at = put(at, kUrl);
      if (urlWritten && asIs) {
        *at++ = '"';
        at = put(at, head);
        *at++ = '/';
        at = put(at, rest);
        *at++ = '"';
      } else if (urlWritten) {
        *at++ = '"';
        at = put(at, href);
        *at++ = '"';
      } else {
        at = put(at, kNull);
      }
      if (noted) {
        written->back().tail = static_cast<uint32_t>(tail);
        written->back().urlSize = static_cast<uint32_t>(urlSize);
      }
      *at++ = '}';
      out.commit(static_cast<size_t>(at - begin));
      continue;
    }
    out.append(opening.data(), opening.size());
    appendJsonUtf8String(out, *value);
    out.append(kUrl.data(), kUrl.size());
    if (urlWritten) {
      appendJsonUtf8String(out, href);
    } else {
      out.append(kNull.data(), kNull.size());
    }
    if (written != nullptr && urlWritten && out.size() - written->back().at <= UINT32_MAX) {
      written->back().tail = static_cast<uint32_t>(out.size() - written->back().at);
      written->back().urlSize = static_cast<uint32_t>(urlSize);
    }
    out.push_back('}');
  }
  return truncated;
}

}  // namespace vexlor
