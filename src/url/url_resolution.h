// Resolution of a reference against a base address, as a browser resolves a SRC value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlor {
// Parses `input` against `base` as the WHATWG URL standard's basic URL parser does and gives
// the serialisation of the result (the `href`), or nullopt when parsing fails. `input` and `base`
// are UTF-8 (invalid sequences are taken as U+FFFD); an empty `base` means no base. A `base` that
// does not parse itself makes every relative input fail. Leading/trailing C0 controls and spaces
// are stripped and ASCII tab/newline removed from `input`, as the standard says.
std::optional<std::string> resolveUrl(std::string_view input, std::string_view base = {});
}  // namespace vexlor
