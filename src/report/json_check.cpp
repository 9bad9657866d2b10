/*
 * Splices check results into an already written JSON line without parsing it into a tree.
 * checkedItemsOfLine walks the text once and records byte offsets, plus views of each item's url
 * text; writeLineWithChecks later copies the line piecewise between those offsets and inserts the
 * checks. In between, urlOfJson and isCheckedAddress tell which url texts can be requested, and
 * checkAddress turns one request into the JSON object to insert. Offsets and views refer to the
 * scanned line, so its bytes must stay alive and unchanged until the second pass is done.
 */
#include "report/json_check.h"

#include "base/failures.h"
#include "base/shown_address.h"
#include "base/text.h"
#include "http/http_failures.h"
#include "report/json_writer.h"

namespace vexlor {
namespace {

constexpr std::string_view kCheckNull = ",\"check\":null";
constexpr std::string_view kCheckKey = ",\"check\":";
constexpr std::string_view kTruncated = ",\"truncated\":true";

// The line is the writer's: compact JSON, every string's quotes and backslashes escaped. These
// walk it token by token; each gives the place after what it passed.
size_t skipString(std::string_view s, size_t at) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

size_t skipValue(std::string_view s, size_t at) {
  if (at >= s.size()) return s.size();
  if (s[at] == '"') return skipString(s, at);
  if (s[at] == '{' || s[at] == '[') {
    int depth = 0;
    for (size_t i = at; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        // One less than the place after the string, since the loop's own ++i follows. Passing
        // strings whole keeps braces inside them out of the depth.
        i = skipString(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return s.size();
  }
  size_t i = at;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The key at `at` (its opening quote), without quotes; `at` moves past its colon.
std::string_view keyAt(std::string_view s, size_t& at) {
  const size_t end = skipString(s, at);
  // With "url": at 0, end is 5, the key is the 3 characters from 1, and `at` becomes 6, the first
  // character of the value.
  const std::string_view key = s.substr(at + 1, end > at + 2 ? end - at - 2 : 0);
  at = end + 1;
  return key;
}

// The items of the collection object at `at`, each a flat object; gives the place after it.
size_t readCollection(std::string_view s, size_t at, CheckedItems& found) {
  // Noted before any item is read, so an empty collection gets the same first index as the one
  // after it, and its range is empty.
  found.firstItem.push_back(found.items.size());
  CheckedCollection collection;
  size_t i = at + 1;
  while (i < s.size() && s[i] == '"') {
    const std::string_view key = keyAt(s, i);
    if (key == "items" && i < s.size() && s[i] == '[') {
      ++i;
      while (i < s.size() && s[i] == '{') {
        CheckedItem item;
        ++i;
        while (i < s.size() && s[i] == '"') {
          const std::string_view member = keyAt(s, i);
          const size_t valueEnd = skipValue(s, i);
          if (member == "url") item.urlJson = s.substr(i, valueEnd - i);
          i = valueEnd;
          if (i < s.size() && s[i] == ',') ++i;
        }
        item.end = i;  // the item's closing brace
        found.items.push_back(item);
        ++i;
        if (i < s.size() && s[i] == ',') ++i;
      }
      collection.itemsEnd = i;  // the closing bracket
      ++i;
    } else {
      // The value is not looked at: the writer adds this member only when it is true.
      if (key == "truncated") collection.truncated = true;
      i = skipValue(s, i);
    }
    if (i < s.size() && s[i] == ',') ++i;
  }
  found.collections.push_back(collection);
  return i + 1;
}

}  // namespace

CheckedItems checkedItemsOfLine(std::string_view line, bool links) {
  CheckedItems found;
  size_t i = 1;  // past the line's opening brace
  while (i < line.size() && line[i] == '"') {
    const std::string_view key = keyAt(line, i);
    if (i < line.size() && line[i] == '{' && (key == "resources" || (links && key == "links"))) {
      i = readCollection(line, i, found);
    } else {
      i = skipValue(line, i);
    }
    if (i < line.size() && line[i] == ',') ++i;
  }
  return found;
}

std::optional<std::string> urlOfJson(std::string_view urlJson) {
  if (urlJson.size() < 2 || urlJson.front() != '"' || urlJson.back() != '"') return std::nullopt;
  std::string url;
  url.reserve(urlJson.size() - 2);
  for (size_t i = 1; i + 1 < urlJson.size(); ++i) {
    const char c = urlJson[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c != '\\') {
      url += c;
      continue;
    }
    // The escaped character must lie before the closing quote; a text ending in \" has none left
    // and is refused.
    if (i + 2 >= urlJson.size()) return std::nullopt;
    const char escaped = urlJson[++i];
    if (escaped == '"' || escaped == '\\' || escaped == '/') {
      url += escaped;
    } else {
      // A control character, which no serialised http address holds.
      return std::nullopt;
    }
  }
  return url;
}

bool isCheckedAddress(std::string_view url) {
  // Case matters here, which suits serialised URLs: their scheme is in lower case.
  return url.starts_with("http://") || url.starts_with("https://");
}

void writeLineWithChecks(std::string_view line, const CheckedItems& items,
                         const std::function<const std::string*(std::string_view)>& checkOf,
                         size_t bound, ByteBuffer& out) {
  out.clear();
  // What the line holds whatever the bound: itself and a null check for every item. What is
  // left of the bound is for the checks' objects, in the line's order.
  const size_t frame = line.size() + items.items.size() * kCheckNull.size();
  // A 1000-byte line with 2 items has a frame of 1026; a bound of 1100 leaves 74. A first check of
  // 54 bytes takes 50 of them, a second of the same size no longer fits in 24 and becomes null.
  size_t left = bound > frame ? bound - frame : 0;
  bool closed = false;
  out.reserve(frame);
  size_t copied = 0;
  const auto copyTo = [&](size_t end) {
    out.append(line.data() + copied, end - copied);
    copied = end;
  };
  for (size_t c = 0; c < items.collections.size(); ++c) {
    const size_t first = items.firstItem[c];
    const size_t last =
        c + 1 < items.collections.size() ? items.firstItem[c + 1] : items.items.size();
    bool cut = false;
    for (size_t k = first; k < last; ++k) {
      const CheckedItem& item = items.items[k];
      // Stops just before the item's closing brace, so the check becomes its last member.
      copyTo(item.end);
      const std::string* check = checkOf(item.urlJson);
      if (check != nullptr && !closed) {
        // The object takes its bytes beyond a null's.
        const size_t more = check->size() > 4 ? check->size() - 4 : 0;
        if (more <= left) {
          left -= more;
          out.append(kCheckKey.data(), kCheckKey.size());
          out.append(check->data(), check->size());
          continue;
        }
        // Stays set for the later collections too, so a smaller check further on is not let in.
        closed = true;
      }
      // An item that had no check to lose does not mark its collection as cut.
      if (check != nullptr) cut = true;
      out.append(kCheckNull.data(), kCheckNull.size());
    }
    const CheckedCollection& collection = items.collections[c];
    // Takes the closing bracket along, so that "truncated" lands beside "items" and not inside the
    // array.
    copyTo(collection.itemsEnd + 1);
    if (cut && !collection.truncated) out.append(kTruncated.data(), kTruncated.size());
  }
  copyTo(line.size());
}

CheckOutcome checkAddress(HttpClient& client, const std::string& url, bool tls) {
  client.HandleRedirects(true);
  client.UseTls(tls);
  client.DecodeAsBrowser(true);
  client.DiscardBodies(true);
  std::optional<std::pair<std::u16string, std::u16string>> error;
  try {
    client.Get(utf8ToUtf16(url));
    // Raised inside the try, so too many redirects are reported like any other failure of the
    // request.
    if (client.Details().redirectLimitReached) raise(HttpFailure::kTooManyRedirects);
  } catch (const Exception& caught) {
    error.emplace(std::u16string(caught.kindName()), caught.message());
  }
  const int32_t status = client.ResponseCode();
  std::u16string finalUrl = client.Details().finalUrl;
  // A request that failed before a final address was known reports the one asked for.
  if (finalUrl.empty()) finalUrl = utf8ToUtf16(url);
  client.Disconnect();
  ByteBuffer text;
  JsonWriter json(text);
  json.beginObject();
  json.key("status");
  json.number(status);
  json.key("final_url");
  json.string(withPasswordMasked(finalUrl));
  json.key("error");
  if (error) {
    json.beginObject();
    json.key("kind");
    json.string(error->first);
    json.key("message");
    json.string(error->second);
    json.endObject();
  } else {
    json.null();
  }
  json.endObject();
  // A 404 is broken although its "error" is null.
  return CheckOutcome{std::string(text.view()), error.has_value() || status >= 400};
}

}  // namespace vexlor
