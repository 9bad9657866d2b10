// The JSON Lines report: one object per fetching cycle, its fields in a fixed order, and the
// resolution of SRC values to the addresses a browser would request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace vexlor {

// One element of a SRC collection: its SRC value as the document gives it and the address it
// resolves to; both none for an element without a SRC value.
struct JsonSource {
  std::optional<std::u16string> src;
  std::optional<std::u16string> url;
};

struct JsonSourceCollection {
  int32_t count = 0;  // elements with a non-empty SRC value, as the text report counts them
  std::vector<JsonSource> items;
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

// The base URL of a document whose address is `documentUrl`: `baseHref` (the href of its first
// base element that has one) resolved against that address, or the address itself when there
// is no such href or it does not resolve. None when the address itself is no URL.
std::optional<std::string> documentBaseUrl(std::u16string_view documentUrl,
                                           const std::optional<std::u16string>& baseHref);

// The address that a SRC value resolves to against the document's base URL, as a browser
// resolves it; none when it does not parse.
std::optional<std::u16string> resolveSource(std::u16string_view src,
                                            const std::optional<std::string>& base);

}  // namespace vexlor
