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

// An HTTP/1.1 200 response with a length, the page in UTF-8.
std::string utf8Page(const std::string& body) {
  // Content-Length is the byte count HTTP needs, whereas the report's size counts UTF-16 units, so
  // the two differ for a page with non-ASCII text.
  return kOk + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The fields from "title" to "forms" of a page with no title and no elements.
const std::string kEmptyPageFields =
    R"("title":null,"images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
    R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
    R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
    R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)";

// The fields after "forms" but for the error: the fetch's time (any) and the bytes received.
std::string fetchFields(size_t wireBytes) {
  return R"("elapsed_ms":{ms},"wire_bytes":)" + std::to_string(wireBytes) + ",";
}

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

// The length in UTF-16 units of UTF-8 text.
size_t utf16Units(const std::string& utf8) {
  // Every byte that is not a continuation byte starts a character and counts one unit; a lead byte
  // of 0xF0 or more counts a second, for the surrogate pair. For é and an emoji, C3 gives 1, F0
  // gives 2 and the four continuation bytes nothing: 3 units from 6 bytes. The text must be valid
  // UTF-8.
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

std::string titledPage(const std::string& title) {
  return utf8Page("<title>" + title + "</title>");
}

std::string titledLine(const std::string& url, const std::string& title) {
  const std::string body = "<title>" + title + "</title>";
  return R"({"url":")" + url + R"(","final_url":")" + url +
         R"(","redirects":[],"location":null,"status":200,"status_line":"HTTP/1.1 200 OK",)"
         R"("content_type":"text/html; charset=utf-8","charset":"utf-8","size":)" +
         std::to_string(body.size()) + R"(,"title":")" + title +
         R"(","images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
         R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
         R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
         R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)" +
         fetchFields(titledPage(title).size()) + R"("error":null})" + "\n";
}

struct JsonCase {
  const char* name;
  std::vector<ConnectionScript> scripts;
  std::vector<std::string> arguments;  // "{url}" stands for the server's address
  std::string input;                   // likewise
  std::string expected;                // "{url}" likewise, "{closed}" for a port that refuses
  int exitCode;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

std::vector<JsonCase> jsonCases() {
  std::vector<JsonCase> cases;
  cases.push_back(
      {"every field of a page with each collection and a base element",
       {replyAndClose(utf8Page(kEveryField))},
       {"-j", "{url}/every"},
       "",
       R"({"url":"{url}/every","final_url":"{url}/every","redirects":[],"location":null,)"
       R"("status":200,)"
       R"("status_line":"HTTP/1.1 200 OK","content_type":"text/html; charset=utf-8",)"
       R"("charset":"utf-8","size":)" +
           std::to_string(kEveryField.size()) +
           R"(,"title":"Every field","images":{"count":3,"items":[)"
           R"({"src":"img/a.png","url":"{url}/sub/dir/img/a.png"},{"src":null,"url":null},)"
           R"({"src":"http://other.example/x.png","url":"http://other.example/x.png"},)"
           R"({"src":"../up.png","url":"{url}/sub/up.png"},{"src":"","url":"{url}/sub/dir/"}]},)"
           R"("scripts":{"count":1,"items":[{"src":"//cdn.example/a.js","url":"http://cdn.example/a.js"},)"
           R"({"src":null,"url":null}]},)"
           R"("embeds":{"count":1,"items":[{"src":"m.mp4","url":"{url}/sub/dir/m.mp4"}]},)"
           R"("applets":{"count":1,"items":[{"src":null,"url":null},)"
           R"({"src":"ap.class","url":"{url}/sub/dir/ap.class"}]},)"
           R"("plugins":{"count":1,"items":[{"src":"m.mp4","url":"{url}/sub/dir/m.mp4"}]},)"
           R"("stylesheets":{"count":2,"items":[{"href":"a.css","url":"{url}/sub/dir/a.css"},)"
           R"({"href":null,"url":null}]},)"
           R"("links":{"count":1,"items":[{"href":"x","url":"{url}/sub/dir/x"}]},)"
           R"("forms":{"count":1,"items":[{"action":null,"url":null}]},)" +
           fetchFields(utf8Page(kEveryField).size()) + R"("error":null})" + "\n",
       0});
  cases.push_back(
      {"controls and non-ASCII in the title and the SRC values",
       {replyAndClose(utf8Page(kControls))},
       {"-j", "{url}/dir/page"},
       "",
       R"({"url":"{url}/dir/page","final_url":"{url}/dir/page","redirects":[],"location":null,)"
       R"("status":200,)"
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
           R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
           R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)" +
           fetchFields(utf8Page(kControls).size()) + R"("error":null})" + "\n",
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
       R"({"status":302,"location":"{url}/c?d"}],"location":null,"status":200,)"
       R"("status_line":"HTTP/1.1 200 OK",)"
       R"("content_type":"text/html","charset":"ISO-8859-1","size":0,)" +
           kEmptyPageFields +
           // The three responses, the port in the second one of five digits.
           fetchFields(67 + 79 + 63) + R"("error":null})" + "\n",
       0});
  {
    // Without the switch r the redirect is the last response: its Location, resolved against
    // the address requested, a password masked.
    const std::string moved = "HTTP/1.1 302 Found\r\nLocation: ../x?y\r\nContent-Length: 0\r\n\r\n";
    const std::string elsewhere =
        "HTTP/1.1 301 Moved Permanently\r\n"
        "Location: http://v:secret@192.0.2.1/z\r\nContent-Length: 0\r\n\r\n";
    cases.push_back(
        {"a redirect not followed shows where it points",
         {replyAndClose(moved), replyAndClose(elsewhere)},
         {"-j", "{url}/a/b/c"},
         "{url}/p\n",
         R"({"url":"{url}/a/b/c","final_url":"{url}/a/b/c","redirects":[],)"
         R"("location":"{url}/a/x?y","status":302,"status_line":"HTTP/1.1 302 Found",)"
         R"("content_type":null,"charset":null,"size":0,)" +
             kEmptyPageFields + fetchFields(moved.size()) +
             R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 302 Found"}})"
             "\n"
             R"({"url":"{url}/p","final_url":"{url}/p","redirects":[],)"
             R"("location":"http://v:***@192.0.2.1/z","status":301,)"
             R"("status_line":"HTTP/1.1 301 Moved Permanently",)"
             R"("content_type":null,"charset":null,"size":0,)" +
             kEmptyPageFields + fetchFields(elsewhere.size()) +
             R"("error":{"kind":"EIdHTTPProtocolException",)"
             R"("message":"HTTP/1.1 301 Moved Permanently"}})"
             "\n",
         2});
  }
  {
    // With the switch r, 14 redirects are followed and the 15th is where the chain was cut: a
    // failure of the JSON report (the text report shows the empty page as it always has).
    ConnectionScript chain;
    std::string followed;
    size_t wire = 0;
    for (int i = 1; i <= 15; ++i) {
      const std::string hop = "HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) +
                              "\r\nContent-Length: 0\r\n\r\n";
      chain.push_back(readRequest());
      chain.push_back(send(hop));
      wire += hop.size();
      if (i < 15) {
        followed += std::string(i > 1 ? "," : "") + R"({"status":302,"location":"{url}/r)" +
                    std::to_string(i) + R"("})";
      }
    }
    chain.push_back(closeConnection());
    cases.push_back(
        {"more than 14 redirects with the switch r",
         {chain},
         {"-j", "-r", "{url}/r0"},
         "",
         R"({"url":"{url}/r0","final_url":"{url}/r14","redirects":[)" + followed +
             R"(],"location":"{url}/r15","status":302,"status_line":"HTTP/1.1 302 Found",)"
             R"("content_type":null,"charset":null,"size":0,)" +
             kEmptyPageFields + fetchFields(wire) +
             R"("error":{"kind":"ETooManyRedirects","message":"Too many redirects: more than )"
             R"(14."}})"
             "\n",
         2});
  }
  cases.push_back(
      {"404 is an error",
       {replyAndClose("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                      "Content-Length: 9\r\n\r\nnot found")},
       {"-j", "{url}/missing"},
       "",
       R"({"url":"{url}/missing","final_url":"{url}/missing","redirects":[],"location":null,)"
       R"("status":404,)"
       R"("status_line":"HTTP/1.1 404 Not Found","content_type":"text/html","charset":null,)"
       R"("size":0,)" +
           kEmptyPageFields + fetchFields(79) +
           R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 404 Not Found"}})" +
           "\n",
       2});
  cases.push_back(
      {"failed connection",
       {},
       {"-j", "127.0.0.1:{closed}"},
       "",
       R"({"url":"http://127.0.0.1:{closed}","final_url":"http://127.0.0.1:{closed}","redirects":[],)"
       R"("location":null,"status":-1,"status_line":"","content_type":null,"charset":null,"size":0,)" +
           kEmptyPageFields + fetchFields(0) +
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
           R"({"url":"{url}/second","final_url":"{url}/second","redirects":[],"location":null,)"
           R"("status":500,"status_line":"HTTP/1.1 500 Oops","content_type":null,)"
           R"("charset":null,"size":0,)" +
           kEmptyPageFields + fetchFields(40) +
           R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 500 Oops"}})" + "\n",
       2});
  return cases;
}

std::string temporaryFile(const std::string& content) {
  // A writable array, because mkstemp replaces the X's in place with a unique name and creates the
  // file. The descriptor is closed at once since the stream below reopens the file by name; the
  // caller removes it.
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
      EXPECT_EQ(elapsedAsPlaceholder(runs[0].standardOutput), fill(c.expected, url));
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
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameterized test's name, while the case names contain spaces.
                           return testNameOf(info.param.name);
                         });

}  // namespace
}  // namespace vexlor::testing
