// Pieces of the program's output that the end-to-end tests expect, written out once.
#pragma once

#include <string>

namespace vexlor::testing {

// The response summary: code, status line and body size.
inline std::string summary(const std::string& code, const std::string& text, size_t size) {
  return "__ Response _____\r\n .ResponseCode:\t" + code + "\r\n .ResponseText:\t" + text +
         "\r\n  Buffer Size:\t" + std::to_string(size) + " bytes\r\n";
}

// The SRC counts of a page without any of the five element types.
inline const std::string kNoSources =
    " <image>:\t0\r\n <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n";

// The tag report of a page with `title` ("(none)" when it has none), the SRC blocks
// `sourceBlocks`, and no style sheets, links or forms.
inline std::string report(const std::string& title, const std::string& sourceBlocks = kNoSources) {
  return "\r\n__ Doc <title> _____\r\n " + title +
         "\r\n\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n" + sourceBlocks +
         "\r\n__ Count of Other Elements _____\r\n"
         " Stylesheets: \t0\r\n Links (href):\t0\r\n Forms:       \t0\r\n";
}

// The report of an empty page (and of every failed fetch).
inline const std::string kEmptyReport = report("(none)");

}  // namespace vexlor::testing
