// The JSON Lines report: one object per fetching cycle, its fields in a fixed order, and the
// resolution of SRC values to the addresses a browser would request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "report/url_record.h"

namespace vexlor {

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

 private:
  std::optional<UrlRecord> base_;
};

// One SRC collection of the report: the count and every element as {"src": ..., "url": ...},
// kept as JSON text as the elements are added, so that a page of many elements costs no more
// than its line.
struct JsonSourceCollection {
  int32_t count = 0;  // elements with a non-empty SRC value, as the text report counts them
  std::string items;  // the elements' JSON objects, comma-separated

  // An element with a non-empty SRC value, and the address it resolves to (null when none).
  void add(std::u16string_view src, const SourceResolver& resolver);
  // An element whose SRC value is empty: both fields null.
  void addWithoutSrc();
};

// What one fetching cycle reports; the members are the object's fields.
struct JsonPageReport {
  std::u16string url;
  std::u16string finalUrl;
  std::vector<FollowedRedirect> redirects;
  int32_t status = -1;
  std::u16string statusLine;
  std::optional<std::u16string> contentType;
  std::optional<std::u16string> charset;
  int64_t size = 0;
  std::optional<std::u16string> title;
  // Images, scripts, embeds, applets and plugins, in the report's order.
  std::array<JsonSourceCollection, 5> sources;
  int32_t stylesheets = 0;
  int32_t links = 0;
  int32_t forms = 0;
  struct Failure {
    std::u16string kind;
    std::u16string message;
  };
  std::optional<Failure> error;
};

// The object as one line of UTF-8 JSON, ending in LF alone.
std::string jsonLine(const JsonPageReport& report);

}  // namespace vexlor
