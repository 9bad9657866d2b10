// What a person and a report are shown of addresses and of outside text, through the built
// program against scripted loopback servers: the password of a target is shown nowhere and sent
// nowhere, and the characters that change the direction of text reach no terminal.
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

// The passwords of the targets below, in every form a case gives them.
const std::vector<std::string> kTargetPasswords = {"s3cret", "s3%63ret"};

// A page whose SRC values carry user information of their own: a password, one in an address
// without a scheme, an empty one.
const std::string kPageWithCredentials =
    "<img src=\"a.png\"><img src=\"http://bob:pw2@127.0.0.1:1/b.png\">"
    "<img src=\"//carol:pw3@127.0.0.1:1/c.png\"><img src=\"http://dave:@127.0.0.1:1/d.png\">";

struct PasswordCase {
  const char* name;
  std::vector<ConnectionScript> scripts;  // "{port}" is the server's port
  // The command line of the text report ("-j" is added for the JSON one); "{host}" is the
  // server's address and port.
  std::vector<std::string> arguments;
  std::string shownTarget;  // the ` .Get:` line's address, and the JSON report's "url"
  // The JSON report's "final_url" and "redirects" fields as written, with their commas.
  std::string jsonAddresses;
  std::string imageItems;  // the JSON report's image items as written; empty: not looked at
  std::string errorLine;   // the text report's error line after the request line; empty: none
  // The first two lines of each request the server received (request line and Host).
  std::vector<std::string> requests;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

std::vector<PasswordCase> passwordCases() {
  const std::string samePage = R"("final_url":"http://alice:***@{host}/","redirects":[],)";
  return {
      {"password of the target and of the page's own addresses",
       {replyAndClose(utf8Page(kPageWithCredentials))},
       {"http://alice:s3cret@{host}/"},
       "http://alice:***@{host}/",
       samePage,
       R"({"src":"a.png","url":"http://alice:***@{host}/a.png"},)"
       R"({"src":"http://bob:pw2@127.0.0.1:1/b.png","url":"http://bob:***@127.0.0.1:1/b.png"},)"
       R"({"src":"//carol:pw3@127.0.0.1:1/c.png","url":"http://carol:***@127.0.0.1:1/c.png"},)"
       R"({"src":"http://dave:@127.0.0.1:1/d.png","url":"http://dave@127.0.0.1:1/d.png"})",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}"}},
      {"target without its scheme",
       {replyAndClose(utf8Page("<img src=a.png>"))},
       {"alice:s3cret@{host}/p"},
       "http://alice:***@{host}/p",
       R"("final_url":"http://alice:***@{host}/p","redirects":[],)",
       R"({"src":"a.png","url":"http://alice:***@{host}/a.png"})",
       "",
       {"GET /p HTTP/1.1\r\nHost: {host}"}},
      {"password with colons and at signs is masked whole",
       {replyAndClose(utf8Page(""))},
       {"http://alice:s3cret:x@y@{host}/"},
       "http://alice:***@{host}/",
       samePage,
       "",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}"}},
      {"percent-encoded password",
       {replyAndClose(utf8Page(""))},
       {"http://alice:s3%63ret@{host}/"},
       "http://alice:***@{host}/",
       samePage,
       "",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}"}},
      {"controls in the password are masked with it",
       {replyAndClose(utf8Page(""))},
       {"http://alice:s3cret\x1b[2J@{host}/"},
       "http://alice:***@{host}/",
       samePage,
       "",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}"}},
      {"empty password stays",
       {replyAndClose(utf8Page("<img src=a.png>"))},
       {"http://alice:@{host}/"},
       "http://alice:@{host}/",
       R"("final_url":"http://alice:@{host}/","redirects":[],)",
       R"({"src":"a.png","url":"http://alice@{host}/a.png"})",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}"}},
      {"user name alone stays",
       {replyAndClose(utf8Page(""))},
       {"http://alice@{host}/"},
       "http://alice@{host}/",
       R"("final_url":"http://alice@{host}/","redirects":[],)",
       "",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}"}},
      {"followed redirects, one with the same credentials, one relative",
       {{readRequest(),
         send("HTTP/1.1 302 Found\r\nLocation: http://alice:s3cret@127.0.0.1:{port}/next\r\n"
              "Content-Length: 0\r\n\r\n"),
         readRequest(), send("HTTP/1.1 302 Found\r\nLocation: /last\r\nContent-Length: 0\r\n\r\n"),
         readRequest(), send(utf8Page("<img src=a.png>")), closeConnection()}},
       {"http://alice:s3cret@{host}/", "-r"},
       "http://alice:***@{host}/",
       R"("final_url":"http://{host}/last","redirects":[)"
       R"({"status":302,"location":"http://alice:***@{host}/next"},)"
       R"({"status":302,"location":"http://{host}/last"}],)",
       R"({"src":"a.png","url":"http://{host}/a.png"})",
       "",
       {"GET / HTTP/1.1\r\nHost: {host}", "GET /next HTTP/1.1\r\nHost: {host}",
        "GET /last HTTP/1.1\r\nHost: {host}"}},
      {"error status",
       {replyAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
       {"http://alice:s3cret@{host}/missing"},
       "http://alice:***@{host}/missing",
       R"("final_url":"http://alice:***@{host}/missing","redirects":[],)",
       "",
       "EIdHTTPProtocolException: HTTP/1.1 404 Not Found",
       {"GET /missing HTTP/1.1\r\nHost: {host}"}},
      {"host not found",
       {},
       {"http://alice:s3cret@nohost.invalid/"},
       "http://alice:***@nohost.invalid/",
       R"("final_url":"http://alice:***@nohost.invalid/","redirects":[],)",
       "",
       "EIdSocketError: Socket Error # 11001\r\nHost not found.",
       {}},
      {"https without the switch",
       {},
       {"https://alice:s3cret@{host}/"},
       "https://alice:***@{host}/",
       R"("final_url":"https://alice:***@{host}/","redirects":[],)",
       "",
       "EIdIOHandlerPropInvalid: IOHandler value is not valid",
       {}},
      {"TLS handshake that fails",
       {{send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), closeConnection()}},
       {"https://alice:s3cret@{host}/", "-s"},
       "https://alice:***@{host}/",
       R"("final_url":"https://alice:***@{host}/","redirects":[],)",
       "",
       "EIdTLSHandshakeFailed: The server did not answer in TLS (wrong version number).",
       {}},
  };
}

class TargetPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(TargetPassword, IsShownNowhereAndSentNowhere) {
  const PasswordCase& c = GetParam();
  for (const bool json : {false, true}) {
    ScriptedServer server(c.scripts);
    const auto fill = [&](const std::string& text) {
      return replaceAll(text, "{host}", server.hostHeader());
    };
    ProcessOptions options;
    if (json) options.arguments.push_back("-j");
    for (const std::string& argument : c.arguments) options.arguments.push_back(fill(argument));
    options.closeStandardInputAtOnce = true;
    options.environment = {{"LC_ALL", "C.UTF-8"}};
    const ProcessResult result = runProcess(vexlorBinary(), options);
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(json ? "JSON report" : "text report");
    EXPECT_EQ(result.standardError, "");
    if (json) {
      EXPECT_TRUE(
          out.starts_with(fill(R"({"index":0,"url":")" + c.shownTarget + "\"," + c.jsonAddresses)))
          << out;
      if (!c.imageItems.empty()) {
        EXPECT_NE(out.find(fill(R"("items":[)" + c.imageItems + "]}")), std::string::npos) << out;
      }
    } else {
      std::string expected = " .Get: " + fill(c.shownTarget) + "\r\n\r\n";
      if (!c.errorLine.empty()) expected += c.errorLine + "\r\n";
      EXPECT_TRUE(out.starts_with(expected + "__ Response _____\r\n")) << out;
    }
    for (const std::string& password : kTargetPasswords) {
      EXPECT_EQ(out.find(password), std::string::npos) << password << " in " << out;
    }
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string firstLines =
          requests[i].substr(0, requests[i].find("\r\n", requests[i].find("\r\n") + 2));
      EXPECT_EQ(firstLines, fill(c.requests[i]));
      EXPECT_EQ(requests[i].find("uthorization"), std::string::npos) << requests[i];
      for (const std::string& password : kTargetPasswords) {
        EXPECT_EQ(requests[i].find(password), std::string::npos) << requests[i];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetPassword, ::testing::ValuesIn(passwordCases()),
                         [](const ::testing::TestParamInfo<PasswordCase>& info) {
                           return testNameOf(info.param.name);
                         });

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
      EXPECT_TRUE(out.starts_with(R"({"index":0,"url":"http://)" + host + "/p" + inJson + "q\""))
          << out;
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
