#include "report/json_report.h"

#include <algorithm>
#include <functional>

#include "base/shown_address.h"
#include "base/text.h"
#include "report/json_writer.h"
#include "report/progress_shown.h"
#include "url/url_parser.h"

namespace vexlor {
namespace {

constexpr std::string_view kTruncated = ",\"truncated\":true";
constexpr std::string_view kItemWithoutSrc = "{\"src\":null,\"url\":null}";

// Appends the elements of the collection at an index to the line's text, and tells whether it
// lost urls to the bound.
using ItemsWriter = std::function<bool(std::string& out, size_t collection)>;

void writeSources(JsonWriter& json, const JsonSourceCollection& collection, size_t index,
                  const ItemsWriter& writeItems) {
  json.beginObject();
  json.key("count");
  json.number(collection.count());
  json.key("items");
  json.beginArray();
  // The elements are written as JSON text, and nothing follows them in the array.
  const bool truncated = writeItems(json.text(), index);
  json.endArray();
  // Only a line that met its bound has the member, so every other line is as it always was.
  if (truncated) json.text() += kTruncated;
  json.endObject();
}

std::string writeLine(const JsonPageReport& report, const ItemsWriter& writeItems,
                      size_t itemsSize) {
  JsonWriter json;
  json.text().reserve(itemsSize + 4096);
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
    writeSources(json, report.sources[i], i, writeItems);
  }
  json.key("stylesheets");
  json.number(report.stylesheets);
  json.key("links");
  json.number(report.links);
  json.key("forms");
  json.number(report.forms);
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
  json.text() += '\n';
  return std::move(json.text());
}

// The bytes of a collection's elements with every url null: what the line holds of them
// whatever the bound. Measured one element at a time, so that it costs no copy of the list.
size_t itemsWithoutUrlsSize(const JsonSourceCollection& collection) {
  size_t size = collection.size() > 0 ? collection.size() - 1 : 0;  // the commas
  std::string item;
  for (size_t i = 0; i < collection.size(); ++i) {
    const std::optional<std::string_view> src = collection.src(i);
    if (!src) {
      size += kItemWithoutSrc.size();
      continue;
    }
    item.clear();
    appendJsonUtf8String(item, *src);
    size += item.size() + std::string_view("{\"src\":,\"url\":null}").size();
  }
  return size;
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

std::string jsonLine(const JsonPageReport& report) {
  // What the line holds whatever the bound: itself with empty collections, their elements with
  // null urls, and room for every collection to say it was cut.
  size_t itemsSize = 0;
  for (const JsonSourceCollection& collection : report.sources)
    itemsSize += itemsWithoutUrlsSize(collection);
  const ItemsWriter noItems = [](std::string&, size_t) { return false; };
  const size_t frame = writeLine(report, noItems, 0).size();
  LineBudget budget(reportLineBound(report.pageBytes));
  budget.reserve(frame + itemsSize + report.sources.size() * kTruncated.size());
  const SourceResolver resolver(report.finalUrl, report.baseHref);
  // Room for the urls too, each about its base and its value, so that a line of many
  // elements is not copied again and again as it grows; never more than the bound lets in.
  size_t urlsSize = 0;
  for (const JsonSourceCollection& collection : report.sources) {
    urlsSize +=
        static_cast<size_t>(collection.count()) * resolver.baseLength() + collection.valueBytes();
  }
  urlsSize = std::min(urlsSize, reportLineBound(report.pageBytes));
  return writeLine(
      report,
      [&](std::string& out, size_t index) {
        return appendSourceItems(out, report.sources[index], resolver, budget);
      },
      itemsSize + urlsSize);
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
  }
}

std::optional<std::string> SourceResolver::resolve(std::string_view src) const {
  std::optional<std::string> href;
  if (base_) {
    href = base_->resolve(src);
  } else if (std::optional<UrlRecord> url = parseUrl(src, nullptr)) {
    href = url->serialize();
  }
  if (!href) return std::nullopt;
  // A relative value takes the user information of its base, and an absolute one may bring
  // its own: no password is shown either way. Without an "@" there is none to mask, and the
  // href is not copied.
  if (href->find('@') == std::string::npos) return href;
  return withPasswordMasked(*href);
}

void JsonSourceCollection::add(std::string_view src) {
  ++count_;
  values_ += src;
  ends_.push_back(values_.size());
}

void JsonSourceCollection::addWithoutSrc() { ends_.push_back(values_.size()); }

void JsonSourceCollection::reserve(size_t elements) { ends_.reserve(elements); }

std::optional<std::string_view> JsonSourceCollection::src(size_t index) const {
  const size_t begin = index > 0 ? ends_[index - 1] : 0;
  // A value is never empty: an empty range is an element without one.
  if (ends_[index] == begin) return std::nullopt;
  return std::string_view(values_).substr(begin, ends_[index] - begin);
}

namespace {

int32_t countOf(size_t size) {
  // A page cannot hold more elements than characters, and pages stay far below 2^31 of them;
  // the clamp only keeps the conversion defined.
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace

void readPageForJson(const PageSummary& page, JsonPageReport& report, Progress* progress) {
  if (!page.title.empty()) report.title = utf8ToUtf16(page.title);
  // The values are resolved when the line is made, which bounds them by the whole line.
  if (page.baseHref) report.baseHref = utf8ToUtf16(*page.baseHref);
  for (size_t i = 0; i < kSrcCollections.size(); ++i) {
    const std::vector<AttributeValue>& srcs = page.sources(kSrcCollections[i].collection);
    JsonSourceCollection& sources = report.sources[i];
    sources.reserve(srcs.size());
    const auto length = static_cast<int64_t>(srcs.size());
    std::optional<ProgressShown> shown;
    if (length > 0) shown.emplace(progress);
    for (int64_t index = 0; index < length; ++index) {
      const AttributeValue& src = srcs[static_cast<size_t>(index)];
      // The text report's "no SRC= for this element" is null here.
      if (src && !src->empty()) {
        sources.add(*src);
      } else {
        sources.addWithoutSrc();
      }
      if (progress != nullptr) progress->listed(kSrcCollections[i].name16, index + 1, length);
    }
  }
  report.stylesheets = countOf(page.styleSheetHrefs.size());
  report.links = countOf(page.linkHrefs.size());
  report.forms = countOf(page.formActions.size());
}

bool appendSourceItems(std::string& out, const JsonSourceCollection& collection,
                       const SourceResolver& resolver, LineBudget& budget) {
  bool truncated = false;
  for (size_t i = 0; i < collection.size(); ++i) {
    if (i > 0) out += ',';
    const std::optional<std::string_view> src = collection.src(i);
    if (!src) {
      out += kItemWithoutSrc;
      continue;
    }
    out += "{\"src\":";
    appendJsonUtf8String(out, *src);
    out += ",\"url\":";
    // A resolution copies at most the base and what the value brings: refused before it starts
    // when the base alone would not fit, so that a long base costs nothing past the bound.
    std::optional<std::string> url;
    if (budget.allows(resolver.baseLength())) url = resolver.resolve(*src);
    const size_t urlBegin = out.size();
    if (url) appendJsonUtf8String(out, *url);
    const size_t urlSize = out.size() - urlBegin;
    if (budget.take(std::max(urlSize, resolver.baseLength()))) {
      if (!url) out += "null";
    } else {
      out.resize(urlBegin);
      out += "null";
      truncated = true;
    }
    out += '}';
  }
  return truncated;
}

}  // namespace vexlor
