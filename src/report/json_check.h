// --check: the addresses a line of the JSON report names in its resources (and links) are each
// requested once per run, and every such item of the line carries the outcome as its "check"
// member. This part reads a written line for those addresses and writes the line again with the
// checks in it; the run (json_run) does the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"
#include "http/http_client.h"

namespace vexlor {

// What --check asks: whether it is on, and whether the links are checked too (--check=links).
struct CheckSettings {
  bool on = false;
  bool links = false;
};

// The items of a written line that a check may be given to: each resource item and, with
// `links`, each link item, in the order the line holds them.
struct CheckedItem {
  size_t end = 0;            // where the line holds the item's closing brace
  std::string_view urlJson;  // the item's url as JSON text: a string, or null
};
struct CheckedCollection {
  size_t itemsEnd = 0;     // where the line holds the closing bracket of its items
  bool truncated = false;  // whether the collection says "truncated": true already
};
struct CheckedItems {
  std::vector<CheckedItem> items;
  std::vector<CheckedCollection> collections;
  std::vector<size_t> firstItem;  // each collection's first item in `items`
};

// Finds those items in a line that writeJsonLine wrote (no blanks between its tokens).
CheckedItems checkedItemsOfLine(std::string_view line, bool links);

// The address a url's JSON text names; none for null and for anything but a plain ASCII
// string (a serialised URL is one).
std::optional<std::string> urlOfJson(std::string_view urlJson);

// Whether the address is one a check requests: http or https.
bool isCheckedAddress(std::string_view url);

// The line again into `out`, each item followed by its check: `checkOf` gives the check
// object's JSON text for an item's url JSON text, or none for "check": null. A line holds at
// most `bound` bytes of check objects beyond their nulls: from the first that does not fit on,
// every check is null and its collection says "truncated": true.
void writeLineWithChecks(std::string_view line, const CheckedItems& items,
                         const std::function<const std::string*(std::string_view)>& checkOf,
                         size_t bound, ByteBuffer& out);

// The outcome of one check.
struct CheckOutcome {
  std::string json;     // {"status":200,"final_url":"...","error":null}
  bool broken = false;  // a status of 400 or above, or an error
};

// Requests `url` with `client` (GET, redirects followed, the body dropped within the bound of
// a dropped body) and tells what came of it, its error shaped as a line's own.
CheckOutcome checkAddress(HttpClient& client, const std::string& url, bool tls);

}  // namespace vexlor
