// The basic URL parser: text to a UrlRecord, alone or against a base.
#pragma once

#include <optional>
#include <string_view>

#include "url/url_record.h"

namespace vexlor {

// Parses `input` (valid UTF-8) against `base` (none for an absolute address). Leading and
// trailing C0 controls and spaces are dropped and tabs and newlines removed first. None when
// the input is not an address, or is relative without a base that fits it.
std::optional<UrlRecord> parseUrl(std::string_view input, const UrlRecord* base);

}  // namespace vexlor
