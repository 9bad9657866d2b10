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

// The element's and the attribute's names are plain ASCII words the summary gives, written
// without escapes.
void appendName(std::string& out, std::string_view key, std::string_view name) {
  out += key;
  out += '"';
  out += name;
  out += '"';
}

// The item with its url null, or with the url the resolver gives while the budget lets it;
// true when the budget refused it.
bool appendItem(std::string& out, const JsonResourceList::Item& item,
                const SourceResolver* resolver, LineBudget* budget) {
  appendName(out, "{\"element\":", item.element);
  appendName(out, ",\"attribute\":", item.attribute);
  if (item.rel) {
    out += ",\"rel\":";
    appendJsonUtf8String(out, *item.rel);
  }
  out += ",\"value\":";
  appendJsonUtf8String(out, item.value);
  out += ",\"url\":";
  // An empty value resolves to nothing, as an empty SRC value does.
  if (item.value.empty() || resolver == nullptr || budget == nullptr) {
    out += "null}";
    return false;
  }
  // As for a SRC item: refused before the resolution starts when the base alone would not
  // fit, and counted at its own length or the base's, whichever is longer.
  std::optional<std::string> url;
  if (budget->allows(resolver->baseLength())) url = resolver->resolve(item.value);
  const size_t urlBegin = out.size();
  if (url) appendJsonUtf8String(out, *url);
  const size_t urlSize = out.size() - urlBegin;
  bool refused = false;
  if (budget->take(std::max(urlSize, resolver->baseLength()))) {
    if (!url) out += "null";
  } else {
    out.resize(urlBegin);
    out += "null";
    refused = true;
  }
  out += '}';
  return refused;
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
  std::string& out = json.text();
  bool truncated = false;
  for (size_t i = 0; i < list.size() && !measuring; ++i) {
    if (i > 0) out += ',';
    truncated |= appendItem(out, list.item(i), resolver, budget);
  }
  json.endArray();
  if (truncated) out += kTruncated;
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
  std::string escaped;
  for (size_t i = 0; i < list.size(); ++i) {
    const JsonResourceList::Item item = list.item(i);
    size += kFixed + item.element.size() + item.attribute.size();
    escaped.clear();
    appendJsonUtf8String(escaped, item.value);
    if (item.rel) {
      size += kRel;
      appendJsonUtf8String(escaped, *item.rel);
    }
    size += escaped.size();
    urlsToCut |= !item.value.empty();
  }
  return size + (urlsToCut ? kTruncated.size() : 0);
}

}  // namespace vexlor
