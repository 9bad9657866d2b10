#include "report/json_report.h"

#include "base/text.h"
#include "report/json_writer.h"
#include "report/url_resolution.h"

namespace vexlor {
namespace {

constexpr const char* kSourceNames[] = {"images", "scripts", "embeds", "applets", "plugins"};

void writeSources(JsonWriter& json, const JsonSourceCollection& collection) {
  json.beginObject();
  json.key("count");
  json.number(collection.count);
  json.key("items");
  json.beginArray();
  for (const JsonSource& item : collection.items) {
    json.beginObject();
    json.key("src");
    json.optionalString(item.src);
    json.key("url");
    json.optionalString(item.url);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

}  // namespace

std::string jsonLine(const JsonPageReport& report) {
  JsonWriter json;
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

std::optional<std::string> documentBaseUrl(std::u16string_view documentUrl,
                                           const std::optional<std::u16string>& baseHref) {
  std::optional<std::string> address = resolveUrl(utf16ToUtf8(documentUrl));
  if (baseHref) {
    const std::string href = utf16ToUtf8(*baseHref);
    if (std::optional<std::string> base = address ? resolveUrl(href, *address) : resolveUrl(href)) {
      return base;
    }
  }
  return address;
}

std::optional<std::u16string> resolveSource(std::u16string_view src,
                                            const std::optional<std::string>& base) {
  const std::optional<std::string> url =
      base ? resolveUrl(utf16ToUtf8(src), *base) : resolveUrl(utf16ToUtf8(src));
  if (!url) return std::nullopt;
  return utf8ToUtf16(*url);
}

}  // namespace vexlor
