#include "report/json_report.h"

#include "base/shown_address.h"
#include "base/text.h"
#include "report/json_writer.h"
#include "report/url_parser.h"

namespace vexlor {
namespace {

constexpr const char* kSourceNames[] = {"images", "scripts", "embeds", "applets", "plugins"};

void writeSources(JsonWriter& json, const JsonSourceCollection& collection) {
  json.beginObject();
  json.key("count");
  json.number(collection.count);
  json.key("items");
  json.beginArray();
  // The elements are JSON text already, and nothing follows them in the array.
  json.text() += collection.items;
  json.endArray();
  json.endObject();
}

}  // namespace

std::string jsonLine(const JsonPageReport& report) {
  JsonWriter json;
  size_t itemsSize = 0;
  for (const JsonSourceCollection& collection : report.sources)
    itemsSize += collection.items.size();
  json.text().reserve(itemsSize + 4096);
  json.beginObject();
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
    json.key(kSourceNames[i]);
    writeSources(json, report.sources[i]);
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

// UTF-16 text reaches the URL parser as valid UTF-8: utf16ToUtf8 writes an unpaired surrogate
// as U+FFFD, as the standard's decoding of the text would.
SourceResolver::SourceResolver(std::u16string_view documentUrl,
                               const std::optional<std::u16string>& baseHref)
    : base_(parseUrl(utf16ToUtf8(documentUrl), nullptr)) {
  if (!baseHref) return;
  const UrlRecord* address = base_ ? &*base_ : nullptr;
  if (std::optional<UrlRecord> base = parseUrl(utf16ToUtf8(*baseHref), address)) {
    base_ = std::move(base);
  }
}

std::optional<std::string> SourceResolver::resolve(std::string_view src) const {
  std::optional<UrlRecord> url = parseUrl(src, base_ ? &*base_ : nullptr);
  if (!url) return std::nullopt;
  // A relative value takes the user information of its base, and an absolute one may bring
  // its own: no password is shown either way.
  return withPasswordMasked(url->serialize());
}

void JsonSourceCollection::add(std::u16string_view src, const SourceResolver& resolver) {
  ++count;
  const std::string utf8 = utf16ToUtf8(src);
  const std::optional<std::string> url = resolver.resolve(utf8);
  if (!items.empty()) items += ',';
  items += "{\"src\":";
  appendJsonUtf8String(items, utf8);
  items += ",\"url\":";
  if (url) {
    appendJsonUtf8String(items, *url);
  } else {
    items += "null";
  }
  items += '}';
}

void JsonSourceCollection::addWithoutSrc() {
  if (!items.empty()) items += ',';
  items += "{\"src\":null,\"url\":null}";
}

}  // namespace vexlor
