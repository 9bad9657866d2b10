// Text in the character set of the process's locale (call setlocale first): command-line
// arguments in, terminal output out.
#pragma once

#include <string>
#include <string_view>

namespace vexlor {

// Whether the locale's character set is UTF-8.
bool localeIsUtf8();

// Bytes in the locale's character set (such as a command-line argument) to UTF-16. A byte
// sequence that the set does not define becomes U+FFFD.
std::u16string localeBytesToText(std::string_view bytes);

// UTF-8 to the locale's character set; a character that the set cannot hold becomes "?".
std::string utf8ToLocaleBytes(std::string_view utf8);

}  // namespace vexlor
