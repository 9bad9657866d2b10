#include "report/json_resources.h"

#include <algorithm>

#include "report/json_report.h"
#include "report/json_writer.h"

namespace vexlor {

void JsonResourceList::add(const PageResource& resource) {
  if (resource.rel) texts_ += *resource.rel;
  const size_t relEnd = texts_.size();
  texts_ += resource.value;
  entries_.push_back(
      {resource.element, resource.attribute, relEnd, texts_.size(), resource.rel.has_value()});
}

JsonResourceList::Item JsonResourceList::item(size_t index) const {
  const Entry& e = entries_[index];
  const size_t begin = index > 0 ? entries_[index - 1].valueEnd : 0;
  const std::string_view texts(texts_);
  Item item{e.element, e.attribute, std::nullopt, texts.substr(e.relEnd, e.valueEnd - e.relEnd)};
  if (e.hasRel) item.rel = texts.substr(begin, e.relEnd - begin);
  return item;
}

void readResourcesForJson(const PageSummary& page, JsonResourceList& list) {
  for (const PageResource& resource : page.resources) list.add(resource);
}

namespace {

constexpr std::string_view kTruncated = ",\"truncated\":true";

void append(ByteBuffer& out, std::string_view bytes) { out.append(bytes.data(), bytes.size()); }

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
bool appendItem(ByteBuffer& out, const JsonResourceList::Item& item, const SourceResolver* resolver,
                LineBudget* budget, std::string& url) {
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

}  // namespace

void writeResources(JsonWriter& json, const JsonResourceList& list, const SourceResolver* resolver,
                    LineBudget* budget) {
  json.key("resources");
  json.beginObject();
  json.key("count");
  json.number(static_cast<int64_t>(list.size()));
  json.key("items");
  json.beginArray();
  const bool measuring = resolver == nullptr || budget == nullptr;
  ByteBuffer& out = json.text();
  bool truncated = false;
  std::string url;
  for (size_t i = 0; i < list.size() && !measuring; ++i) {
    if (i > 0) out.push_back(',');
    truncated |= appendItem(out, list.item(i), resolver, budget, url);
  }
  json.endArray();
  if (truncated) append(out, kTruncated);
  json.endObject();
}

size_t resourcesWithoutUrlsSize(const JsonResourceList& list) {
  // Each item is {"element":"E","attribute":"A","value":V,"url":null}, a link's with
  // ,"rel":R after the attribute.
  constexpr size_t kFixed =
      std::string_view(R"({"element":"","attribute":"","value":,"url":null})").size();
  constexpr size_t kRel = std::string_view(R"(,"rel":)").size();
  size_t size = list.size() > 0 ? list.size() - 1 : 0;  // the commas
  bool urlsToCut = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const JsonResourceList::Item item = list.item(i);
    size += kFixed + item.element.size() + item.attribute.size() + jsonUtf8StringSize(item.value);
    if (item.rel) size += kRel + jsonUtf8StringSize(*item.rel);
    urlsToCut |= !item.value.empty();
  }
  return size + (urlsToCut ? kTruncated.size() : 0);
}

}  // namespace vexlor
