// What a person and a report are shown of outside text, through the built program against
// scripted loopback servers: the characters that change the direction of text reach no terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/report_text.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

std::string utf8Page(const std::string& body) {
  return kOk + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The length in UTF-16 units of UTF-8 text.
size_t utf16Units(const std::string& utf8) {
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

struct DirectionCase {
  const char* name;
  std::string character;  // UTF-8
  bool replaced;          // shown as "?" on a terminal; else shown as it is
  // How the JSON report writes it; empty: as it is.
  std::string inJson = {};
};

void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

std::vector<DirectionCase> directionCases() {
  return {
      {"U+061C arabic letter mark", "\xd8\x9c", true},
      {"U+200E left-to-right mark", "\xe2\x80\x8e", true},
      {"U+200F right-to-left mark", "\xe2\x80\x8f", true},
      {"U+202A left-to-right embedding", "\xe2\x80\xaa", true},
      {"U+202B right-to-left embedding", "\xe2\x80\xab", true},
      {"U+202C pop directional formatting", "\xe2\x80\xac", true},
      {"U+202D left-to-right override", "\xe2\x80\xad", true},
      {"U+202E right-to-left override", "\xe2\x80\xae", true},
      {"U+2066 left-to-right isolate", "\xe2\x81\xa6", true},
      {"U+2067 right-to-left isolate", "\xe2\x81\xa7", true},
      {"U+2068 first strong isolate", "\xe2\x81\xa8", true},
      {"U+2069 pop directional isolate", "\xe2\x81\xa9", true},
      // The neighbours, which change no direction, stay.
      {"U+061B arabic semicolon stays", "\xd8\x9b", false},
      {"U+061D stays", "\xd8\x9d", false},
      {"U+200D zero width joiner stays", "\xe2\x80\x8d", false},
      {"U+2010 hyphen stays", "\xe2\x80\x90", false},
      {"U+2029 paragraph separator stays", "\xe2\x80\xa9", false, "\\u2029"},
      {"U+202F narrow no-break space stays", "\xe2\x80\xaf", false},
      {"U+2065 stays", "\xe2\x81\xa5", false},
      {"U+206A stays", "\xe2\x81\xaa", false},
  };
}

std::string percentEncoded(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}

class DirectionControl : public ::testing::TestWithParam<DirectionCase> {};

// The character in the target, the status line, the title, a SRC value, and the status line of a
// second response that fails: the text report shows it as "?" on every line where it is a
// direction control (a status line, read as 7-bit text, shows each byte as "?" in any case),
// and the JSON report keeps it as data.
TEST_P(DirectionControl, ReachesNoTerminalAndStaysInTheJsonReport) {
  const DirectionCase& c = GetParam();
  const std::string& ch = c.character;
  const std::string shown = c.replaced ? "?" : ch;
  const std::string bytesShown(ch.size(), '?');
  const std::string body = "<title>a" + ch + "b</title><img src=\"x" + ch + "y.png\">";
  const std::vector<ConnectionScript> scripts = {
      replyAndClose("HTTP/1.1 200 O" + ch +
                    "K\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body),
      replyAndClose("HTTP/1.1 404 N" + ch + "F\r\nContent-Length: 0\r\n\r\n")};
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON report" : "text report");
    ScriptedServer server(scripts);
    const std::string host = server.hostHeader();
    ProcessOptions options;
    if (json) options.arguments.push_back("-j");
    options.arguments.push_back(server.url("/p" + ch + "q"));
    options.standardInput = host + "/missing\n";
    options.environment = {{"LC_ALL", "C.UTF-8"}};
    const ProcessResult result = runProcess(vexlorBinary(), options);
    EXPECT_EQ(result.standardError, "");
    if (json) {
      const std::string inJson = c.inJson.empty() ? ch : c.inJson;
      const std::string& out = result.standardOutput;
      EXPECT_TRUE(out.starts_with(R"({"url":"http://)" + host + "/p" + inJson + "q\"")) << out;
      EXPECT_NE(out.find(R"("status_line":"HTTP/1.1 200 O)" + bytesShown + "K\""),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(R"("title":"a)" + inJson + "b\""), std::string::npos) << out;
      EXPECT_NE(out.find(R"({"src":"x)" + inJson + R"(y.png","url":"http://)" + host + "/x" +
                         percentEncoded(ch) + "y.png\"}"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(R"("message":"HTTP/1.1 404 N)" + bytesShown + "F\""), std::string::npos)
          << out;
    } else {
      const std::string sources = " <image>:\t1\r\n       1  x" + shown +
                                  "y.png\r\n <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n"
                                  " <plugin>:\t0\r\n";
      const std::string failedStatus = "HTTP/1.1 404 N" + bytesShown + "F";
      EXPECT_EQ(result.standardOutput,
                " .Get: http://" + host + "/p" + shown + "q\r\n\r\n" +
                    summary("200", "HTTP/1.1 200 O" + bytesShown + "K", utf16Units(body)) +
                    report("a" + shown + "b", sources) + "URL>  .Get: http://" + host +
                    "/missing\r\n\r\nEIdHTTPProtocolException: " + failedStatus + "\r\n" +
                    summary("404", failedStatus, 0) + kEmptyReport + "URL> ");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectionControl, ::testing::ValuesIn(directionCases()),
                         [](const ::testing::TestParamInfo<DirectionCase>& info) {
                           return testNameOf(info.param.name);
                         });

// In an 8-bit locale a direction control that the character set holds (ISO-8859-8 has U+200E and
// U+200F at 0xFD and 0xFE) is a "?" as well, in the title and in a target typed in that set; one
// that the set does not hold was a "?" already.
TEST(DirectionControlIn8BitLocale, IsWrittenAsQuestionMark) {
  struct Case {
    const char* locale;
    std::string title;         // UTF-8
    std::string pathArgument;  // in the locale's set
    std::string expectedTitleLine;
    std::string expectedPath;
  };
  const std::string alef = "\xd7\x90", bet = "\xd7\x91";
  for (const Case& c : {
           Case{"he_IL.ISO-8859-8", alef + "\xe2\x80\x8f" + bet, "\xfe", " \xe0?\xe1", "?"},
           Case{"he_IL.ISO-8859-8", alef + "\xe2\x80\x8e" + bet, "\xfd", " \xe0?\xe1", "?"},
           Case{"he_IL.ISO-8859-8", alef + "\xe2\x80\xae" + bet, "\xe0", " \xe0?\xe1", "\xe0"},
           Case{"he_IL.ISO-8859-8", alef + "\xd8\x9c" + bet, "\xe1", " \xe0?\xe1", "\xe1"},
           Case{"ru_RU.KOI8-R", "\xd0\x96\xe2\x80\xae\xd0\x96", "\xf6", " \xf6?\xf6", "\xf6"},
           Case{"C", std::string("a\xe2\x81\xa6") + "b", "x", " a?b", "x"},
       }) {
    SCOPED_TRACE(c.locale);
    const std::string body = "<title>" + c.title + "</title>";
    ScriptedServer server({replyAndClose(utf8Page(body))});
    ProcessOptions options;
    options.arguments = {server.url("/" + c.pathArgument)};
    options.closeStandardInputAtOnce = true;
    options.environment = {{"LC_ALL", c.locale}, {"LOCPATH", VEXLOR_TEST_LOCALES}};
    const ProcessResult result = runProcess(vexlorBinary(), options);
    const std::string& out = result.standardOutput;
    EXPECT_TRUE(out.starts_with(" .Get: " + server.url("/" + c.expectedPath) + "\r\n\r\n")) << out;
    EXPECT_NE(out.find("__ Doc <title> _____\r\n" + c.expectedTitleLine + "\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace vexlor::testing
