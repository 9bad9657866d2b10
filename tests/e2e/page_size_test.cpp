// Pages past the longest page a document holds, through the built program: its twin that
// takes pages of at most VEXLOR_SMALL_PAGE_LIMIT bytes, since the real limit (2^30 - 1) is
// too much memory and time for a test to send.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/page_limit.h"
#include "support/address_space.h"
#include "support/process_runner.h"
#include "support/report_text.h"
#include "support/scripted_server.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

constexpr size_t kLimit = VEXLOR_SMALL_PAGE_LIMIT;
const std::string kOk = "HTTP/1.1 200 OK\r\n";

std::string summary(size_t size) {
  return "__ Response _____\r\n .ResponseCode:\t200\r\n .ResponseText:\tHTTP/1.1 200 OK\r\n"
         "  Buffer Size:\t" +
         std::to_string(size) + " bytes\r\n";
}

const std::string kTooLarge = "EIdPageTooLarge: Page too large: more than " +
                              std::to_string(kLimit) + " bytes.\r\n" + summary(0) + kEmptyReport;

// A page of `bytes` bytes whose title is "fits".
std::string titledPage(size_t bytes) {
  std::string page = "<title>fits</title>";
  page.resize(bytes, 'a');
  return page;
}
const std::string kTitledReport = "\r\n__ Doc <title> _____\r\n fits\r\n" +
                                  kEmptyReport.substr(kEmptyReport.find("\r\n__ Count"));

std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 4096) {
    const std::string piece = body.substr(at, 4096);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += size + std::string("\r\n") + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

struct PageSizeCase {
  const char* name;
  std::string response;
  std::string expected;  // after the request line, up to the prompt
};

void PrintTo(const PageSizeCase& c, std::ostream* out) { *out << c.name; }

std::vector<PageSizeCase> cases() {
  const std::string length = "Content-Length: ";
  return {
      {"LengthAtTheLimit", kOk + length + std::to_string(kLimit) + "\r\n\r\n" + titledPage(kLimit),
       summary(kLimit) + kTitledReport},
      {"LengthOnePast",
       kOk + length + std::to_string(kLimit + 1) + "\r\n\r\n" + titledPage(kLimit + 1), kTooLarge},
      {"UntilCloseAtTheLimit", kOk + "\r\n" + titledPage(kLimit), summary(kLimit) + kTitledReport},
      {"UntilCloseOnePast", kOk + "\r\n" + titledPage(kLimit + 1), kTooLarge},
      // The program stops reading soon after the limit and closes; the rest is never taken.
      {"UntilCloseFarPast", kOk + "\r\n" + titledPage(40 * kLimit), kTooLarge},
      {"ChunkedAtTheLimit",
       kOk + "Transfer-Encoding: chunked\r\n\r\n" + chunked(titledPage(kLimit)),
       summary(kLimit) + kTitledReport},
      {"ChunkedOnePast",
       kOk + "Transfer-Encoding: chunked\r\n\r\n" + chunked(titledPage(kLimit + 1)), kTooLarge},
      // The text is limited in UTF-8 bytes. A charset that makes four characters, twelve
      // bytes, of a byte: the body is within the limit, its text is not. Latin-1 makes two
      // bytes of a byte above 0x7F. The summary counts UTF-16 units.
      {"TextPastTheLimitFromFewerBytes",
       kOk + "Content-Type: text/html; charset=TSCII\r\n\r\n" +
           std::string(kLimit / 12 + 1, '\x82'),
       kTooLarge},
      {"TextAtTheLimitFromFewerBytes",
       kOk + "Content-Type: text/html; charset=TSCII\r\n\r\n" + std::string(kLimit / 12, '\x82'),
       summary(kLimit / 12 * 4) + kEmptyReport},
      {"Latin1TextPastTheLimit",
       kOk + "Content-Type: text/html\r\n\r\n" + std::string(kLimit / 2 + 1, '\xE9'), kTooLarge},
      {"Latin1TextAtTheLimit",
       kOk + "Content-Type: text/html\r\n\r\n" + std::string(kLimit / 2, '\xE9'),
       summary(kLimit / 2) + kEmptyReport},
      // The limit is on the body's bytes as they arrive: a UTF-16 body past it fails although
      // its text would have half as many characters.
      {"Utf16BodyPastTheLimit",
       kOk + "Content-Type: text/html; charset=utf-16le\r\n\r\n" + std::string(kLimit + 2, 'a'),
       kTooLarge},
  };
}

class PageSizeTest : public ::testing::TestWithParam<PageSizeCase> {};

TEST_P(PageSizeTest, FailsPastTheLimitWithThePageReportedEmpty) {
  const PageSizeCase& c = GetParam();
  ScriptedServer server({replyAndClose(c.response)});
  const std::string url = server.url("/");
  ProcessOptions options;
  options.arguments = {url};
  options.standardInput = "exit\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  options.timeout = std::chrono::milliseconds(30000);
  const ProcessResult result = runProcess(VEXLOR_SMALL_PAGES_BINARY, options);
  server.stop();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, " .Get: " + url + "\r\n\r\n" + c.expected + "URL> ");
}

INSTANTIATE_TEST_SUITE_P(Table, PageSizeTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<PageSizeCase>& info) {
                           return std::string(info.param.name);
                         });

// A page within the limit but past the memory there is: its fetch fails alone, with an error
// line and the report of the empty page, and the next target is fetched as usual. The shipped
// limit applies here, under an address-space cap far below it.
TEST(PageSizeTest, PageTooLargeForMemoryFailsOnlyItsOwnFetch) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "an address space limit breaks the sanitizer";
  const std::string piece(1 << 20, 'x');
  ScriptedServer server({{readRequest(), send(kOk + "Content-Length: 900000000\r\n\r\n"),
                          sendRepeated(piece, 900'000'000 / piece.size()), closeConnection()},
                         replyAndClose(kOk + "Content-Length: 19\r\n\r\n" + titledPage(19))});
  const std::string url = server.url("/");
  ProcessOptions options;
  options.arguments = {url + "large"};
  options.standardInput = url + "small\nexit\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  options.timeout = std::chrono::milliseconds(30000);
  options.addressSpaceLimit = size_t{400} << 20;
  const ProcessResult result = runProcess(vexlorShortTimeoutBinary(), options);
  server.stop();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, " .Get: " + url +
                                       "large\r\n\r\nEOutOfMemory: Out of memory.\r\n" +
                                       summary(0) + kEmptyReport + "URL>  .Get: " + url +
                                       "small\r\n\r\n" + summary(19) + kTitledReport + "URL> ");
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The README and the manual page name the limit of the shipped program and its error line.
TEST(PageSizeTest, ReadmeAndManualPageStateTheLimit) {
  const std::string limit = std::to_string(kMaxPageLength);
  const std::string errorLine = "EIdPageTooLarge: Page too large: more than " + limit + " bytes.";
  EXPECT_EQ(kMaxPageLength, (size_t{1} << 30) - 1);
  const std::string readme = fileText(VEXLOR_SOURCE_DIR "/README.md");
  EXPECT_NE(readme.find("1,073,741,823 bytes (2^30 - 1)"), std::string::npos);
  EXPECT_NE(readme.find("`" + errorLine + "`"), std::string::npos);
  const std::string manual = fileText(VEXLOR_SOURCE_DIR "/doc/vexlor.1.in");
  EXPECT_NE(manual.find(limit + " bytes (2^30 \\- 1)"), std::string::npos);
  EXPECT_NE(manual.find("\"" + errorLine + "\""), std::string::npos);
}

}  // namespace
}  // namespace vexlor
