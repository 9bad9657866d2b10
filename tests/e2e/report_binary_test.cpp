// The built program against loopback servers: the tag report and the SRC listing of real
// pages, byte for byte, through fetch, document and console.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/scripted_server.h"
#include "support/worked_example.h"

namespace vexlor::testing {
namespace {

std::string okResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The target as typed: no scheme, so the program puts "http://" in front.
std::string target(const ScriptedServer& server, const std::string& path) {
  return server.hostHeader() + path;
}

ProcessResult runVexlor(std::vector<std::string> arguments, std::string input = "") {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.standardInput = std::move(input);
  options.environment["LC_ALL"] = "C.UTF-8";
  options.timeout = std::chrono::milliseconds(60000);
  return runProcess(vexlorBinary(), options);
}

// The report of the one fetching cycle in `output`: from its first line to the prompt.
std::string reportIn(const std::string& output, size_t from = 0) {
  const size_t begin = output.find("\r\n__ Doc <title> _____\r\n", from);
  if (begin == std::string::npos) return "(no report in) " + output;
  const size_t end = output.find("URL> ", begin);
  return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// One listing entry, written out: four blanks, the number in four places, a blank, then the
// SRC text after a blank or the note for an empty one.
std::string entry(int number, const std::string& src) {
  char field[16];
  std::snprintf(field, sizeof field, "%4d", number);
  return "    " + std::string(field) + " " +
         (src.empty() ? " no SRC= for this element" : " " + src) + "\r\n";
}

std::string report(const std::string& title, const std::string& imagesBlock,
                   const std::string& otherBlocks =
                       " <script>:\t0\r\n <embed>:\t0\r\n"
                       " <applet>:\t0\r\n <plugin>:\t0\r\n",
                   const std::string& counts =
                       " Stylesheets: \t0\r\n Links (href):\t0\r\n"
                       " Forms:       \t0\r\n") {
  return "\r\n__ Doc <title> _____\r\n " + title + "\r\n" +
         "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n" + imagesBlock + otherBlocks +
         "\r\n__ Count of Other Elements _____\r\n" + counts;
}

TEST(ReportThroughTheProgram, WorkedExampleOfTenImages) {
  const std::string page =
      "<!DOCTYPE html><title>Worked example</title>"
      "<img src=img/a.png><img><img src=img/c.png><img src=img/d.png><img src=img/e.png>"
      "<img src=''><img src=img/g.png><img src=img/h.png><img src=img/i.png><img src=img/j.png>"
      "<link rel=stylesheet href=s.css><a href=x>x</a><form></form>";
  ScriptedServer server({replyAndClose(okResponse(page))});
  const ProcessResult result = runVexlor({target(server, "/example")});
  EXPECT_EQ(result.exitCode, 0);
  const std::string head = " .Get: " + server.url("/example") + "\r\n\r\n";
  EXPECT_EQ(result.standardOutput.substr(0, head.size()), head);
  EXPECT_NE(
      result.standardOutput.find("  Buffer Size:\t" + std::to_string(page.size()) + " bytes\r\n"),
      std::string::npos);
  EXPECT_EQ(reportIn(result.standardOutput),
            report("Worked example", kWorkedExampleImages,
                   " <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n",
                   " Stylesheets: \t1\r\n Links (href):\t1\r\n Forms:       \t1\r\n"));
}

struct SizeCase {
  int elements;
  int dots;  // the number of dots in the row between the first and last four
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.elements << " elements"; }

class ListingSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ListingSizes, FirstFourDotsLastFour) {
  const int n = GetParam().elements;
  std::string page = "<title>Sizes</title>";
  for (int i = 1; i <= n; ++i) page += "<script src=s/" + std::to_string(i) + ".js></script>";
  ScriptedServer server({replyAndClose(okResponse(page))});
  const ProcessResult result = runVexlor({target(server, "/")});
  EXPECT_EQ(result.exitCode, 0);

  std::string block = " <script>:\t" + std::to_string(n) + "\r\n";
  for (int i = 1; i <= n; ++i) {
    if (i <= 4 || i > n - 4) block += entry(i, "s/" + std::to_string(i) + ".js");
    if (i == 5 && n > 8) block += "     " + std::string(GetParam().dots, '.') + "\r\n";
  }
  EXPECT_EQ(reportIn(result.standardOutput),
            report("Sizes", " <image>:\t0\r\n",
                   block + " <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingSizes,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 0}, SizeCase{8, 0},
                                           SizeCase{9, 1}, SizeCase{69, 61}, SizeCase{100, 61},
                                           SizeCase{10000, 61}));

TEST(ReportThroughTheProgram, OnlyALeadingLowerCaseHttpSchemeIsDropped) {
  const std::string page =
      "<embed src='http://'><embed src='https://secure.example/a'>"
      "<embed src='HTTP://upper.example/b'><embed src='see http://later.example/c'>"
      "<embed src='http://plain.example/d'>";
  ScriptedServer server({replyAndClose(okResponse(page))});
  const ProcessResult result = runVexlor({target(server, "/")});
  const std::string embeds =
      " <embed>:\t5\r\n"
      "       1  \r\n"
      "       2  https://secure.example/a\r\n"
      "       3  HTTP://upper.example/b\r\n"
      "       4  see http://later.example/c\r\n"
      "       5  plain.example/d\r\n";
  EXPECT_EQ(reportIn(result.standardOutput),
            report("(none)", " <image>:\t0\r\n",
                   " <script>:\t0\r\n" + embeds + " <applet>:\t0\r\n" + " <plugin>:\t5\r\n" +
                       embeds.substr(embeds.find("\r\n") + 2)));
}

TEST(ReportThroughTheProgram, PageTextCannotDriveTheTerminal) {
  const std::string page =
      "<title>\x1b]0;retitled\x07Shop\x1b[2J\r\nline two</title>"
      "<img src='a\x1b[1A\xc2\x9b.png'>";  // U+009B, a one-character CSI
  ScriptedServer server({replyAndClose(okResponse(page))});
  const ProcessResult result = runVexlor({target(server, "/")});
  EXPECT_EQ(reportIn(result.standardOutput),
            report("?]0;retitled?Shop?[2J?line two", " <image>:\t1\r\n" + entry(1, "a?[1A?.png")));
}

TEST(ReportThroughTheProgram, FailedFetchReportsTheEmptyPage) {
  const std::string body = "<title>Not found</title><img src=x>";
  ScriptedServer server(
      {replyAndClose("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)});
  const ProcessResult result = runVexlor({target(server, "/missing")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.standardOutput.find("EIdHTTPProtocolException: "), std::string::npos);
  EXPECT_NE(result.standardOutput.find("  Buffer Size:\t0 bytes\r\n"), std::string::npos);
  EXPECT_EQ(reportIn(result.standardOutput), report("(none)", " <image>:\t0\r\n"));
}

TEST(ReportThroughTheProgram, TwoFetchingCyclesWithAHelpCycleBetween) {
  const std::string first = "<title>First</title><img src=one.png><form></form><form></form>";
  const std::string second = "<title>Second</title><embed src=two.swf>";
  ScriptedServer server({replyAndClose(okResponse(first)), replyAndClose(okResponse(second))});
  const ProcessResult result =
      runVexlor({target(server, "/1")}, "?\n" + target(server, "/2") + "\nexit\n");
  EXPECT_EQ(result.exitCode, 0);
  const std::string& out = result.standardOutput;
  const size_t help = out.find("Help for vexlor.exe");
  const size_t secondGet = out.find(" .Get: " + server.url("/2"));
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(secondGet, std::string::npos);
  EXPECT_LT(out.find("\r\n__ Doc <title> _____\r\n First\r\n"), help);
  EXPECT_LT(help, secondGet);
  EXPECT_EQ(reportIn(out),
            report("First", " <image>:\t1\r\n" + entry(1, "one.png"),
                   " <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n",
                   " Stylesheets: \t0\r\n Links (href):\t0\r\n Forms:       \t2\r\n"));
  // Nothing of the first page carries over into the second cycle's report.
  EXPECT_EQ(reportIn(out, secondGet),
            report("Second", " <image>:\t0\r\n",
                   " <script>:\t0\r\n <embed>:\t1\r\n" + entry(1, "two.swf") +
                       " <applet>:\t0\r\n <plugin>:\t1\r\n" + entry(1, "two.swf")));
}

}  // namespace
}  // namespace vexlor::testing
