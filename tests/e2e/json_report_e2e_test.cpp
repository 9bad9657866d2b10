// The JSON Lines report through the built program against scripted loopback servers: the exact
// lines on standard output (nothing else there), the exit code, every line valid against the
// schema in doc/, and its counts those of the text report of the same pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The fields from "title" to "resources" of a page with no title and no elements.
const std::string kEmptyPageFields =
    R"("title":null,"images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
    R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
    R"("plugins":{"count":0,"items":[]},"stylesheets":0,"links":0,"forms":0,)"
    R"("resources":{"count":0,"items":[]},)";

// A page with every collection, a base element, relative and absolute SRC values.
const std::string kEveryField =
    "<!DOCTYPE html><html><head><title>Every field</title><base href=\"/sub/dir/\">"
    "<link rel=stylesheet href=a.css><style>p{}</style>"
    "<script src=\"//cdn.example/a.js\"></script><script>var x;</script></head><body>"
    "<img src=\"img/a.png\"><img><img src=\"http://other.example/x.png\"><img src=\"../up.png\">"
    "<img src=\"\"><embed src=\"m.mp4\"><object data=x></object>"
    "<applet code=x src=\"ap.class\"></applet><a href=x>l</a><form></form></body></html>";

// Controls and non-ASCII in the title and the SRC values.
const std::string kControls =
    "<title>a\x01"
    "b\x1b[2J\xc2\x85\xe2\x80\xa8\xc3\xa9\xf0\x9f\x98\x80\"\\&amp;</title>"
    "<img src=\"x&#9;y.png\"><img src=\"\xc3\xa9 b.png\"><img src=\"http://[bad/\">"
    "<img src=\"  /lead.png \n\"><img src=\"\xc2\x85&#x2028;c.png\">"
    "<img src=\"http://b\xc3\xbc"
    "cher.example/a.png\"><img src=\"HTTP://EXAMPLE.COM:80/A\">"
    "<script src=\"\\js\\a.js\"></script><script src=\"javascript:alert(1)\"></script>";

std::string titledPage(const std::string& title) {
  return utf8Page("<title>" + title + "</title>");
}

std::string titledLine(const std::string& url, const std::string& title) {
  const std::string body = "<title>" + title + "</title>";
  return R"({"url":")" + url + R"(","final_url":")" + url +
         R"(","redirects":[],"status":200,"status_line":"HTTP/1.1 200 OK",)"
         R"("content_type":"text/html; charset=utf-8","charset":"utf-8","size":)" +
         std::to_string(body.size()) + R"(,"title":")" + title +
         R"(","images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
         R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
         R"("plugins":{"count":0,"items":[]},"stylesheets":0,"links":0,"forms":0,)"
         R"("resources":{"count":0,"items":[]},"error":null})"
         "\n";
}

struct JsonCase {
  const char* name;
  std::vector<ConnectionScript> scripts;
  std::vector<std::string> arguments;  // "{url}" stands for the server's address
  std::string input;                   // likewise
  std::string expected;                // "{url}" likewise, "{closed}" for a port that refuses
  int exitCode;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

std::vector<JsonCase> jsonCases() {
  std::vector<JsonCase> cases;
  cases.push_back(
      {"every field of a page with each collection and a base element",
       {replyAndClose(utf8Page(kEveryField))},
       {"-j", "{url}/every"},
       "",
       R"({"url":"{url}/every","final_url":"{url}/every","redirects":[],"status":200,)"
       R"("status_line":"HTTP/1.1 200 OK","content_type":"text/html; charset=utf-8",)"
       R"("charset":"utf-8","size":)" +
           std::to_string(kEveryField.size()) +
           R"(,"title":"Every field","images":{"count":3,"items":[)"
           R"({"src":"img/a.png","url":"{url}/sub/dir/img/a.png"},{"src":null,"url":null},)"
           R"({"src":"http://other.example/x.png","url":"http://other.example/x.png"},)"
           R"({"src":"../up.png","url":"{url}/sub/up.png"},{"src":null,"url":null}]},)"
           R"("scripts":{"count":1,"items":[{"src":"//cdn.example/a.js","url":"http://cdn.example/a.js"},)"
           R"({"src":null,"url":null}]},)"
           R"("embeds":{"count":1,"items":[{"src":"m.mp4","url":"{url}/sub/dir/m.mp4"}]},)"
           R"("applets":{"count":1,"items":[{"src":null,"url":null},)"
           R"({"src":"ap.class","url":"{url}/sub/dir/ap.class"}]},)"
           R"("plugins":{"count":1,"items":[{"src":"m.mp4","url":"{url}/sub/dir/m.mp4"}]},)"
           R"("stylesheets":2,"links":1,"forms":1,"resources":{"count":8,"items":[)"
           R"({"element":"link","attribute":"href","rel":"stylesheet","value":"a.css",)"
           R"("url":"{url}/sub/dir/a.css"},)"
           R"({"element":"script","attribute":"src","value":"//cdn.example/a.js",)"
           R"("url":"http://cdn.example/a.js"},)"
           R"({"element":"img","attribute":"src","value":"img/a.png","url":"{url}/sub/dir/img/a.png"},)"
           R"({"element":"img","attribute":"src","value":"http://other.example/x.png",)"
           R"("url":"http://other.example/x.png"},)"
           R"({"element":"img","attribute":"src","value":"../up.png","url":"{url}/sub/up.png"},)"
           R"({"element":"img","attribute":"src","value":"","url":null},)"
           R"({"element":"embed","attribute":"src","value":"m.mp4","url":"{url}/sub/dir/m.mp4"},)"
           R"({"element":"object","attribute":"data","value":"x","url":"{url}/sub/dir/x"}]},)"
           R"("error":null})"
           "\n",
       0});
  cases.push_back(
      {"controls and non-ASCII in the title and the SRC values",
       {replyAndClose(utf8Page(kControls))},
       {"-j", "{url}/dir/page"},
       "",
       R"({"url":"{url}/dir/page","final_url":"{url}/dir/page","redirects":[],"status":200,)"
       R"("status_line":"HTTP/1.1 200 OK","content_type":"text/html; charset=utf-8",)"
       R"("charset":"utf-8","size":)" +
           std::to_string(utf16Units(kControls)) +
           R"(,"title":"a\u0001b\u001b[2J\u0085\u2028)"
           "\xc3\xa9\xf0\x9f\x98\x80"
           R"(\"\\&","images":{"count":7,"items":[)"
           R"({"src":"x\ty.png","url":"{url}/dir/xy.png"},)"
           R"({"src":")"
           "\xc3\xa9"
           R"( b.png","url":"{url}/dir/%C3%A9%20b.png"},)"
           R"({"src":"http://[bad/","url":null},)"
           R"({"src":"  /lead.png \n","url":"{url}/lead.png"},)"
           R"({"src":"\u0085\u2028c.png","url":"{url}/dir/%C2%85%E2%80%A8c.png"},)"
           R"({"src":"http://b)"
           "\xc3\xbc"
           R"(cher.example/a.png","url":"http://xn--bcher-kva.example/a.png"},)"
           R"({"src":"HTTP://EXAMPLE.COM:80/A","url":"http://example.com/A"}]},)"
           R"("scripts":{"count":2,"items":[{"src":"\\js\\a.js","url":"{url}/js/a.js"},)"
           R"j({"src":"javascript:alert(1)","url":"javascript:alert(1)"}]},)j"
           R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
           R"("plugins":{"count":0,"items":[]},"stylesheets":0,"links":0,"forms":0,)"
           R"("resources":{"count":9,"items":[)"
           R"({"element":"img","attribute":"src","value":"x\ty.png","url":"{url}/dir/xy.png"},)"
           R"({"element":"img","attribute":"src","value":")"
           "\xc3\xa9"
           R"( b.png","url":"{url}/dir/%C3%A9%20b.png"},)"
           R"({"element":"img","attribute":"src","value":"http://[bad/","url":null},)"
           R"({"element":"img","attribute":"src","value":"  /lead.png \n","url":"{url}/lead.png"},)"
           R"({"element":"img","attribute":"src","value":"\u0085\u2028c.png",)"
           R"("url":"{url}/dir/%C2%85%E2%80%A8c.png"},)"
           R"({"element":"img","attribute":"src","value":"http://b)"
           "\xc3\xbc"
           R"(cher.example/a.png","url":"http://xn--bcher-kva.example/a.png"},)"
           R"({"element":"img","attribute":"src","value":"HTTP://EXAMPLE.COM:80/A",)"
           R"("url":"http://example.com/A"},)"
           R"({"element":"script","attribute":"src","value":"\\js\\a.js","url":"{url}/js/a.js"},)"
           R"j({"element":"script","attribute":"src","value":"javascript:alert(1)",)j"
           R"j("url":"javascript:alert(1)"}]},"error":null})j"
           "\n",
       0});
  cases.push_back(
      {"redirect chain followed with the switch r",
       {{readRequest(),
         send("HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"),
         readRequest(),
         send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/c?d\r\n"
              "Content-Length: 0\r\n\r\n"),
         readRequest(), send(kOk + "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n"),
         closeConnection()}},
       {"-r", "-j", "{url}/a"},
       "",
       R"({"url":"{url}/a","final_url":"{url}/c?d","redirects":[{"status":301,"location":"{url}/b"},)"
       R"({"status":302,"location":"{url}/c?d"}],"status":200,"status_line":"HTTP/1.1 200 OK",)"
       R"("content_type":"text/html","charset":"ISO-8859-1","size":0,)" +
           kEmptyPageFields + R"("error":null})" + "\n",
       0});
  cases.push_back(
      {"404 is an error",
       {replyAndClose("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                      "Content-Length: 9\r\n\r\nnot found")},
       {"-j", "{url}/missing"},
       "",
       R"({"url":"{url}/missing","final_url":"{url}/missing","redirects":[],"status":404,)"
       R"("status_line":"HTTP/1.1 404 Not Found","content_type":"text/html","charset":null,)"
       R"("size":0,)" +
           kEmptyPageFields +
           R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 404 Not Found"}})" +
           "\n",
       2});
  cases.push_back(
      {"failed connection",
       {},
       {"-j", "127.0.0.1:{closed}"},
       "",
       R"({"url":"http://127.0.0.1:{closed}","final_url":"http://127.0.0.1:{closed}","redirects":[],)"
       R"("status":-1,"status_line":"","content_type":null,"charset":null,"size":0,)" +
           kEmptyPageFields +
           R"("error":{"kind":"EIdSocketError","message":"Socket Error # 10061\r\nConnection refused."}})" +
           "\n",
       2});
  cases.push_back(
      {"three targets from standard input, a rejected line between",
       {replyAndClose(titledPage("One")), replyAndClose(titledPage("Two")),
        replyAndClose(titledPage("Three"))},
       {"-j"},
       "{url}/1\nno-dot\n{url}/2\n\n  {url}/3  \nexit\n{url}/never\n",
       titledLine("{url}/1", "One") + titledLine("{url}/2", "Two") + titledLine("{url}/3", "Three"),
       0});
  cases.push_back(
      {"switch after the target, a failure among successes",
       {replyAndClose(titledPage("Fine")),
        replyAndClose("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n")},
       {"{url}/first", "/J"},
       "{url}/second\n",
       titledLine("{url}/first", "Fine") +
           R"({"url":"{url}/second","final_url":"{url}/second","redirects":[],)"
           R"("status":500,"status_line":"HTTP/1.1 500 Oops","content_type":null,)"
           R"("charset":null,"size":0,)" +
           kEmptyPageFields +
           R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 500 Oops"}})" + "\n",
       2});
  return cases;
}

std::string temporaryFile(const std::string& content) {
  char path[] = "/tmp/vexlor-json-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class JsonReportEndToEnd : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonReportEndToEnd, WritesExactlyTheseLinesAndNothingElse) {
  const JsonCase& c = GetParam();
  const std::string closedPort = std::to_string(closedLoopbackPort());
  const auto fill = [&](const std::string& text, const std::string& url) {
    return replaceAll(replaceAll(text, "{url}", url), "{closed}", closedPort);
  };
  // The same pages in JSON and in text, each from a server of its own.
  ProcessResult runs[2];
  for (int text = 0; text < 2; ++text) {
    ScriptedServer server(c.scripts);
    const std::string url = server.url("");
    ProcessOptions options;
    for (const std::string& argument : c.arguments) {
      if (text == 1 && (argument == "-j" || argument == "/J")) continue;
      options.arguments.push_back(fill(argument, url));
    }
    options.standardInput = fill(c.input, url);
    // UTF-8 whatever the locale.
    options.environment = {{"LC_ALL", "C"}};
    runs[text] = runProcess(vexlorBinary(), options);
    if (text == 0) {
      EXPECT_EQ(runs[0].standardOutput, fill(c.expected, url));
      EXPECT_EQ(runs[0].standardError, "");
      EXPECT_EQ(runs[0].exitCode, c.exitCode);
    }
  }
  const std::string jsonPath = temporaryFile(runs[0].standardOutput);
  const std::string textPath = temporaryFile(runs[1].standardOutput);
  ProcessOptions check;
  check.arguments = {VEXLOR_SOURCE_DIR "/tests/support/check_json_report.py",
                     VEXLOR_SOURCE_DIR "/doc/report.schema.json", jsonPath, textPath};
  const ProcessResult checked = runProcess("/usr/bin/python3", check);
  EXPECT_EQ(checked.standardOutput + checked.standardError, "");
  EXPECT_EQ(checked.exitCode, 0);
  std::remove(jsonPath.c_str());
  std::remove(textPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonReportEndToEnd, ::testing::ValuesIn(jsonCases()),
                         [](const ::testing::TestParamInfo<JsonCase>& info) {
                           return testNameOf(info.param.name);
                         });

}  // namespace
}  // namespace vexlor::testing
