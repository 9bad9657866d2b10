// Addresses as a person or a report sees them: without the password of their user information.
#pragma once

#include <string>
#include <string_view>

namespace vexlor {

// What a password is shown as.
inline constexpr std::string_view kPasswordMask = "***";

// `address` with the password of its user information replaced by kPasswordMask. The address is
// read as a target is read for a fetch: the authority runs from the first "://" to the first "/",
// "\", "?" or "#"; the user information is what comes before its last "@", and the password what
// follows the first ":" in it. A user name, an empty password ("alice:@") and every other part
// stay as they are; text without user information comes back unchanged.
std::string withPasswordMasked(std::string_view address);
std::u16string withPasswordMasked(std::u16string_view address);

}  // namespace vexlor
