#include "report/json_resources.h"

#include <algorithm>
#include <cstring>

#include "report/json_report.h"
#include "report/json_writer.h"

namespace vexlor {

void JsonResourceList::add(const PageResource& resource, uint32_t count) {
  if (count == 0) return;
  if (resource.source == PageResource::kNoSource && count > 1) {
    // Only a resource that repeats SRC items runs on.
    for (uint32_t i = 0; i < count; ++i) add(resource, 1);
    return;
  }
  size_ += count;
  if (resource.source != PageResource::kNoSource) {
    repeated_ |= 1u << static_cast<unsigned>(resource.collection);
    if (!entries_.empty()) {
      Entry& last = entries_.back();
      if (last.source != PageResource::kNoSource && !last.hasRel && !resource.rel &&
          last.collection == resource.collection && UINT32_MAX - last.run >= count &&
          last.source + last.run == resource.source && last.element == resource.element &&
          last.attribute == resource.attribute) {
        last.run += count;
        return;
      }
    }
  }
  if (resource.rel) texts_ += *resource.rel;
  const size_t relEnd = texts_.size();
  if (resource.source == PageResource::kNoSource) texts_ += resource.value;
  entries_.push_back({resource.element, resource.attribute, relEnd, texts_.size(), resource.source,
                      count, resource.collection, resource.rel.has_value()});
}

void readResourcesForJson(const PageSummary& page, JsonResourceList& list) {
  page.resources.forEachRun(
      [&list](const PageResource& first, uint32_t count) { list.add(first, count); });
}

namespace {

constexpr std::string_view kTruncated = ",\"truncated\":true";

void append(ByteBuffer& out, std::string_view bytes) { out.append(bytes.data(), bytes.size()); }

// The value of an item: its own, or that of the SRC item it repeats.
std::string_view valueOf(const JsonResourceList::Item& item, const RepeatedSources& sources) {
  if (item.source == PageResource::kNoSource) return item.value;
  return *sources.collections[static_cast<size_t>(item.collection)]->value(item.source);
}

// The bytes of the value as JSON text.
size_t valueSize(const JsonResourceList::Item& item, const RepeatedSources& sources) {
  const std::string_view value = valueOf(item, sources);
  if (item.source != PageResource::kNoSource &&
      sources.collections[static_cast<size_t>(item.collection)]->escapeFree()) {
    return value.size() + 2;
  }
  return jsonUtf8StringSize(value);
}

// The element's and the attribute's names are plain ASCII words the summary gives, written
// without escapes.
void appendName(ByteBuffer& out, std::string_view key, std::string_view name) {
  append(out, key);
  out.push_back('"');
  append(out, name);
  out.push_back('"');
}

// The item with its url null, or with the url the resolver gives while the budget lets it;
// true when the budget refused it. `url` is room the items share.
bool appendResolvedItem(ByteBuffer& out, const JsonResourceList::Item& item,
                        const SourceResolver* resolver, LineBudget* budget, std::string& url) {
  appendName(out, "{\"element\":", item.element);
  appendName(out, ",\"attribute\":", item.attribute);
  if (item.rel) {
    append(out, ",\"rel\":");
    appendJsonUtf8String(out, *item.rel);
  }
  append(out, ",\"value\":");
  appendJsonUtf8String(out, item.value);
  append(out, ",\"url\":");
  // An empty value resolves to nothing, as an empty SRC value does.
  if (item.value.empty() || resolver == nullptr || budget == nullptr) {
    append(out, "null}");
    return false;
  }
  // As for a SRC item: refused before the resolution starts when the base alone would not
  // fit, and counted at its own length or the base's, whichever is longer.
  const bool resolved =
      budget->allows(resolver->baseLength()) && resolver->resolveInto(item.value, url);
  const size_t urlSize = resolved ? jsonUtf8StringSize(url) : 0;
  const bool kept = budget->take(std::max(urlSize, resolver->baseLength()));
  if (kept && resolved) {
    appendJsonUtf8String(out, url);
  } else {
    append(out, "null");
  }
  out.push_back('}');
  return !kept;
}

// The start of an item that repeats a SRC item, up to its value: {"element":"E","attribute":"A",
// "value":, the same for every item of a run.
void openingOf(const JsonResourceList::Item& item, std::string& opening) {
  opening = "{\"element\":\"";
  opening += item.element;
  opening += "\",\"attribute\":\"";
  opening += item.attribute;
  opening += "\",\"value\":";
}

// The one place where an item of the list is written: its object, appended to `out`; true
// when the budget refused its url. `opening` is openingOf(item) for an item that repeats a SRC
// item.
bool appendResourceItem(ByteBuffer& out, const JsonResourceList::Item& item,
                        std::string_view opening, const RepeatedSources& sources,
                        const SourceResolver& resolver, LineBudget& budget, std::string& url) {
  if (item.source != PageResource::kNoSource) {
    const auto c = static_cast<size_t>(item.collection);
    const WrittenSource& written = (*sources.written[c])[item.source];
    // The same value resolves to the same url: when the SRC item's url is in the line and
    // this one's fits too, its value and url are copied from there. Every other case (an
    // empty value, a value that does not resolve, a url past the bound) takes the way of
    // every item.
    if (written.urlSize != 0 && budget.allows(resolver.baseLength()) &&
        budget.take(std::max<size_t>(written.urlSize, resolver.baseLength()))) {
      const size_t size = opening.size() + written.tail + 1;
      char* const at = out.reserveTail(size);
      std::memcpy(at, opening.data(), opening.size());
      // After reserveTail, which may have moved the line.
      std::memcpy(at + opening.size(), out.begin() + written.at, written.tail);
      at[size - 1] = '}';
      out.commit(size);
      return false;
    }
    JsonResourceList::Item repeated = item;
    repeated.value = valueOf(item, sources);
    return appendResolvedItem(out, repeated, &resolver, &budget, url);
  }
  return appendResolvedItem(out, item, &resolver, &budget, url);
}

}  // namespace

void LinePieces::maybeWrite(ByteBuffer& out) {
  if (write_ == nullptr || out.size() - kept_ < kPieceBytes) return;
  const std::string_view line = out.view();
  (*write_)(written_ ? line.substr(kept_) : line);
  written_ = true;
  out.truncate(kept_);
}

void LinePieces::dropWritten(ByteBuffer& line) const {
  if (written_) line.eraseFront(kept_);
}

void writeResources(JsonWriter& json, const JsonResourceList& list,
                    const RepeatedSources& sources, const SourceResolver* resolver,
                    LineBudget* budget, LinePieces* pieces) {
  json.key("resources");
  json.beginObject();
  json.key("count");
  json.number(static_cast<int64_t>(list.size()));
  json.key("items");
  json.beginArray();
  ByteBuffer& out = json.text();
  bool truncated = false;
  // Without a resolver and a budget (the measuring) the items are left out.
  if (resolver != nullptr && budget != nullptr) {
    if (pieces != nullptr) pieces->keep(out.size());
    std::string url;
    bool first = true;
    std::string opening;
    list.forEachRun([&](JsonResourceList::Item item, uint32_t count) {
      if (item.source != PageResource::kNoSource) openingOf(item, opening);
      for (uint32_t i = 0; i < count; ++i, ++item.source) {
        if (!first) out.push_back(',');
        first = false;
        truncated |= appendResourceItem(out, item, opening, sources, *resolver, *budget, url);
        if (pieces != nullptr) pieces->maybeWrite(out);
      }
    });
  }
  json.endArray();
  if (truncated) append(out, kTruncated);
  json.endObject();
}

size_t resourcesWithoutUrlsSize(const JsonResourceList& list, const RepeatedSources& sources) {
  // Each item is {"element":"E","attribute":"A","value":V,"url":null}, a link's with
  // ,"rel":R after the attribute.
  constexpr size_t kFixed =
      std::string_view(R"({"element":"","attribute":"","value":,"url":null})").size();
  constexpr size_t kRel = std::string_view(R"(,"rel":)").size();
  size_t size = list.size() > 0 ? list.size() - 1 : 0;  // the commas
  bool urlsToCut = false;
  list.forEachRun([&](JsonResourceList::Item item, uint32_t count) {
    size += (kFixed + item.element.size() + item.attribute.size()) * count;
    if (item.rel) size += kRel + jsonUtf8StringSize(*item.rel);
    if (item.source != PageResource::kNoSource) {
      const JsonSourceCollection& from = *sources.collections[static_cast<size_t>(item.collection)];
      if (from.escapeFree()) {
        // Each value of the run is there, written as it is between its quotes.
        const size_t bytes = from.valueBytesOf(item.source, count);
        size += bytes + 2 * size_t{count};
        urlsToCut |= bytes != 0;
        return;
      }
    }
    for (uint32_t i = 0; i < count; ++i, ++item.source) {
      size += valueSize(item, sources);
      urlsToCut |= !valueOf(item, sources).empty();
    }
  });
  return size + (urlsToCut ? kTruncated.size() : 0);
}

}  // namespace vexlor
