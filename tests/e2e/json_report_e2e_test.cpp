// The JSON Lines report through the built program against scripted loopback servers: the exact
// lines on standard output (nothing else there), the exit code, every line valid against the
// schema in doc/, and its counts those of the text report of the same pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/report_schema.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The fields from "title" to "resources" of a page with no title and no elements.
const std::string kEmptyPageFields =
    R"("title":null,"images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
    R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
    R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
    R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)"
    R"("resources":{"count":0,"items":[]},)";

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

std::string titledPage(const std::string& title) {
  return utf8Page("<title>" + title + "</title>");
}

std::string titledLine(int index, const std::string& url, const std::string& title) {
  const std::string body = "<title>" + title + "</title>";
  return R"({"index":)" + std::to_string(index) + R"(,"url":")" + url + R"(","final_url":")" + url +
         R"(","redirects":[],"location":null,"status":200,"status_line":"HTTP/1.1 200 OK",)"
         R"("content_type":"text/html; charset=utf-8","charset":"UTF-8","size":)" +
         std::to_string(body.size()) + R"(,"title":")" + title +
         R"(","images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
         R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
         R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
         R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)"
         R"("resources":{"count":0,"items":[]},)" +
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

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

std::vector<JsonCase> jsonCases() {
  std::vector<JsonCase> cases;
  cases.push_back(
      {"every field of a page with each collection and a base element",
       {replyAndClose(utf8Page(kEveryField))},
       {"-j", "{url}/every"},
       "",
       R"({"index":0,"url":"{url}/every","final_url":"{url}/every","redirects":[],"location":null,)"
       R"("status":200,)"
       R"("status_line":"HTTP/1.1 200 OK","content_type":"text/html; charset=utf-8",)"
       R"("charset":"UTF-8","size":)" +
           std::to_string(kEveryField.size()) +
           R"(,"title":"Every field","images":{"count":3,"items":[)"
           R"({"src":"img/a.png","url":"{url}/sub/dir/img/a.png"},{"src":null,"url":null},)"
           R"({"src":"http://other.example/x.png","url":"http://other.example/x.png"},)"
           R"({"src":"../up.png","url":"{url}/sub/up.png"},{"src":"","url":null}]},)"
           R"("scripts":{"count":1,"items":[{"src":"//cdn.example/a.js","url":"http://cdn.example/a.js"},)"
           R"({"src":null,"url":null}]},)"
           R"("embeds":{"count":1,"items":[{"src":"m.mp4","url":"{url}/sub/dir/m.mp4"}]},)"
           R"("applets":{"count":1,"items":[{"src":null,"url":null},)"
           R"({"src":"ap.class","url":"{url}/sub/dir/ap.class"}]},)"
           R"("plugins":{"count":1,"items":[{"src":"m.mp4","url":"{url}/sub/dir/m.mp4"}]},)"
           R"("stylesheets":{"count":2,"items":[{"href":"a.css","url":"{url}/sub/dir/a.css"},)"
           R"({"href":null,"url":null}]},)"
           R"("links":{"count":1,"items":[{"href":"x","url":"{url}/sub/dir/x"}]},)"
           R"("forms":{"count":1,"items":[{"action":null,"url":null}]},)"
           R"("resources":{"count":8,"items":[)"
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
           R"({"element":"object","attribute":"data","value":"x","url":"{url}/sub/dir/x"}]},)" +
           fetchFields(utf8Page(kEveryField).size()) + R"("error":null})" + "\n",
       0});
  cases.push_back(
      {"controls and non-ASCII in the title and the SRC values",
       {replyAndClose(utf8Page(kControls))},
       {"-j", "{url}/dir/page"},
       "",
       R"({"index":0,"url":"{url}/dir/page","final_url":"{url}/dir/page","redirects":[],"location":null,)"
       R"("status":200,)"
       R"("status_line":"HTTP/1.1 200 OK","content_type":"text/html; charset=utf-8",)"
       R"("charset":"UTF-8","size":)" +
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
           R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)"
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
           R"j("url":"javascript:alert(1)"}]},)j" +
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
       R"({"index":0,"url":"{url}/a","final_url":"{url}/c?d","redirects":[{"status":301,"location":"{url}/b"},)"
       R"({"status":302,"location":"{url}/c?d"}],"location":null,"status":200,)"
       R"("status_line":"HTTP/1.1 200 OK",)"
       R"("content_type":"text/html","charset":"windows-1252","size":0,)" +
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
         R"({"index":0,"url":"{url}/a/b/c","final_url":"{url}/a/b/c","redirects":[],)"
         R"("location":"{url}/a/x?y","status":302,"status_line":"HTTP/1.1 302 Found",)"
         R"("content_type":null,"charset":null,"size":0,)" +
             kEmptyPageFields + fetchFields(moved.size()) +
             R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 302 Found"}})"
             "\n"
             R"({"index":1,"url":"{url}/p","final_url":"{url}/p","redirects":[],)"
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
         R"({"index":0,"url":"{url}/r0","final_url":"{url}/r14","redirects":[)" + followed +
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
       R"({"index":0,"url":"{url}/missing","final_url":"{url}/missing","redirects":[],"location":null,)"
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
       R"({"index":0,"url":"http://127.0.0.1:{closed}","final_url":"http://127.0.0.1:{closed}","redirects":[],)"
       R"("location":null,"status":-1,"status_line":"","content_type":null,"charset":null,"size":0,)" +
           kEmptyPageFields + fetchFields(0) +
           R"("error":{"kind":"EIdSocketError","message":"Socket Error # 10061\r\nConnection refused."}})" +
           "\n",
       2});
  cases.push_back({"three targets from standard input, a comment and blank lines between",
                   {replyAndClose(titledPage("One")), replyAndClose(titledPage("Two")),
                    replyAndClose(titledPage("Three"))},
                   {"-j"},
                   "{url}/1\n# no target\n{url}/2\n\n \t \n  {url}/3  \n",
                   titledLine(0, "{url}/1", "One") + titledLine(1, "{url}/2", "Two") +
                       titledLine(2, "{url}/3", "Three"),
                   0});
  cases.push_back(
      {"switch after the target, a failure among successes",
       {replyAndClose(titledPage("Fine")),
        replyAndClose("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n")},
       {"{url}/first", "/J"},
       "{url}/second\n",
       titledLine(0, "{url}/first", "Fine") +
           R"({"index":1,"url":"{url}/second","final_url":"{url}/second","redirects":[],"location":null,)"
           R"("status":500,"status_line":"HTTP/1.1 500 Oops","content_type":null,)"
           R"("charset":null,"size":0,)" +
           kEmptyPageFields + fetchFields(40) +
           R"("error":{"kind":"EIdHTTPProtocolException","message":"HTTP/1.1 500 Oops"}})" + "\n",
       2});
  return cases;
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
  EXPECT_EQ(reportSchemaProblems(runs[0].standardOutput, &runs[1].standardOutput), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonReportEndToEnd, ::testing::ValuesIn(jsonCases()),
                         [](const ::testing::TestParamInfo<JsonCase>& info) {
                           return testNameOf(info.param.name);
                         });

// A page and how each report reads it: the JSON report as a browser decodes it, the text report
// by its own rule (the Content-Type's charset, else ISO-8859-1 for a text type), which stays.
struct DecodingCase {
  const char* name;
  std::optional<std::string> contentType;  // none: the response has no Content-Type
  std::string body;
  const char* charset;    // the JSON report's encoding
  size_t size;            // its size: UTF-16 units of the text decoded
  std::string title;      // its title, as the line holds it (null as "null")
  std::string images;     // its images collection; "{url}" stands for the server's address
  size_t textSize;        // the text report's Buffer Size
  std::string textTitle;  // the text report's title line, without its line end
};

void PrintTo(const DecodingCase& c, std::ostream* os) { *os << c.name; }

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string utf16be(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{'\0', c};
  return out;
}

// `a` followed by `b` (written out so, as GCC 12 warns of overlap in a literal + string).
std::string joined(std::string a, const std::string& b) {
  a += b;
  return a;
}

const std::string kNoImages = R"({"count":0,"items":[]})";

std::vector<DecodingCase> decodingCases() {
  const std::string latinPage =
      "<title>\x93"
      "caf\xE9\x94 \x80</title><img src=\"\xE9\x80.png\">";
  const std::string utf8Page = "<title>caf\xC3\xA9</title><img src=\"\xC3\xA9.png\">";
  const std::string utf8Images = R"({"count":1,"items":[{"src":")"
                                 "\xC3\xA9"
                                 R"(.png","url":"{url}/%C3%A9.png"}]})";
  const std::string meta = "<meta charset=\"utf-8\">";
  return {
      {"a UTF-8 byte order mark without a charset", "text/html", joined("\xEF\xBB\xBF", utf8Page),
       "UTF-8", 36, "\"caf\xC3\xA9\"", utf8Images, 3 + utf8Page.size(), " caf\xC3\x83\xC2\xA9"},
      {"a UTF-16LE byte order mark", "text/html", joined("\xFF\xFE", utf16le("<title>le</title>")),
       "UTF-16LE", 17, "\"le\"", kNoImages, 2 + 2 * 17, " (none)"},
      {"a UTF-16BE byte order mark over a charset", "text/html; charset=utf-8",
       joined("\xFE\xFF", utf16be("<title>be</title>")), "UTF-16BE", 17, "\"be\"", kNoImages, 36,
       " (none)"},
      {"iso-8859-1 read as windows-1252", "text/html; charset=iso-8859-1", latinPage,
       "windows-1252", 41,
       "\"\xE2\x80\x9C"
       "caf\xC3\xA9\xE2\x80\x9D \xE2\x82\xAC\"",
       R"({"count":1,"items":[{"src":")"
       "\xC3\xA9\xE2\x82\xAC"
       R"(.png","url":"{url}/%C3%A9%E2%82%AC.png"}]})",
       latinPage.size(), " ?caf\xC3\xA9? ?"},
      {"no charset read as windows-1252", "text/html", latinPage, "windows-1252", 41,
       "\"\xE2\x80\x9C"
       "caf\xC3\xA9\xE2\x80\x9D \xE2\x82\xAC\"",
       R"({"count":1,"items":[{"src":")"
       "\xC3\xA9\xE2\x82\xAC"
       R"(.png","url":"{url}/%C3%A9%E2%82%AC.png"}]})",
       latinPage.size(), " ?caf\xC3\xA9? ?"},
      {"no Content-Type at all", std::nullopt, "<title>\x80</title>", "windows-1252", 16,
       "\"\xE2\x82\xAC\"", kNoImages, 16, " ?"},
      {"Shift_JIS by the Content-Type", "text/html; charset=Shift_JIS",
       "<title>\x93\xFA\x96\x7B</title>", "Shift_JIS", 17, "\"\xE6\x97\xA5\xE6\x9C\xAC\"",
       kNoImages, 17, " \xE6\x97\xA5\xE6\x9C\xAC"},
      {"a utf-16 charset without a mark is UTF-16LE", "text/html; charset=utf-16",
       utf16le("<title>ok</title>"), "UTF-16LE", 17, "\"ok\"", kNoImages, 17, " ok"},
      {"a utf-16 charset with a big-endian mark", "text/html; charset=utf-16",
       joined("\xFE\xFF", utf16be("<title>ok</title>")), "UTF-16BE", 17, "\"ok\"", kNoImages, 17,
       " ok"},
      {"a meta charset", "text/html", meta + utf8Page, "UTF-8", 58, "\"caf\xC3\xA9\"", utf8Images,
       meta.size() + utf8Page.size(), " caf\xC3\x83\xC2\xA9"},
      {"a meta http-equiv content", "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
       "<title>\xF0\xD2\xC9\xD7\xC5\xD4</title>",
       "KOI8-R", 89, "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"", kNoImages, 89,
       " \xC3\xB0\xC3\x92\xC3\x89\xC3\x97\xC3\x85\xC3\x94"},
      {"a meta past the first 1,024 bytes is not looked for", "text/html",
       std::string(1024, ' ') + meta + utf8Page, "windows-1252", 1084, "\"caf\xC3\x83\xC2\xA9\"",
       R"({"count":1,"items":[{"src":")"
       "\xC3\x83\xC2\xA9"
       R"(.png","url":"{url}/%C3%83%C2%A9.png"}]})",
       1024 + meta.size() + utf8Page.size(), " caf\xC3\x83\xC2\xA9"},
      {"a comment hides a meta", "text/html", joined(joined("<!-- ", meta), " -->" + utf8Page),
       "windows-1252", 69, "\"caf\xC3\x83\xC2\xA9\"",
       R"({"count":1,"items":[{"src":")"
       "\xC3\x83\xC2\xA9"
       R"(.png","url":"{url}/%C3%83%C2%A9.png"}]})",
       9 + meta.size() + utf8Page.size(), " caf\xC3\x83\xC2\xA9"},
      {"a label with blanks and capitals", "text/html",
       "<meta charset=\" SHIFT_jis \"><title>\x93\xFA</title>", "Shift_JIS", 44, "\"\xE6\x97\xA5\"",
       kNoImages, 45, " ?\xC3\xBA"},
      {"an unknown charset falls through to the meta", "text/html; charset=x-no-such-set",
       meta + utf8Page, "UTF-8", 58, "\"caf\xC3\xA9\"", utf8Images, meta.size() + utf8Page.size(),
       " caf\xC3\x83\xC2\xA9"},
      {"invalid UTF-8 becomes U+FFFD", "text/html; charset=utf-8",
       "<title>a\xFF"
       "b</title>",
       "UTF-8", 18,
       "\"a\xEF\xBF\xBD"
       "b\"",
       kNoImages, 18,
       " a\xEF\xBF\xBD"
       "b"},
  };
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  quoted += replaceAll(replaceAll(text, "\\", "\\\\"), "\"", "\\\"");
  quoted += '"';
  return quoted;
}

// The line of standard output that follows `marker`, without its CR LF; "(missing)" without one.
std::string lineAfter(const std::string& output, const std::string& marker) {
  const size_t at = output.find(marker);
  if (at == std::string::npos) return "(missing)";
  const size_t begin = at + marker.size();
  return output.substr(begin, output.find("\r\n", begin) - begin);
}

// The resources member of a page whose only elements that load anything are the images of
// `images` (its "images" member): each img's src again, as a resource.
std::string resourcesOfImages(const std::string& images, const std::string& url) {
  const std::string items =
      replaceAll(replaceAll(images.substr(images.find("\"items\":[")),
                            "{\"src\":", R"({"element":"img","attribute":"src","value":)"),
                 "{url}", url);
  const auto count = std::count(items.begin(), items.end(), '{');
  return R"("resources":{"count":)" + std::to_string(count) + "," + items + ",";
}

class JsonDecodingEndToEnd : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(JsonDecodingEndToEnd, JsonReadsAsABrowserTextReportAsBefore) {
  const DecodingCase& c = GetParam();
  const std::string response =
      kOk + (c.contentType ? "Content-Type: " + *c.contentType + "\r\n" : std::string()) +
      "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
  ProcessResult runs[2];
  for (int text = 0; text < 2; ++text) {
    ScriptedServer server(answer(response));
    const std::string url = server.url("");
    ProcessOptions options;
    options.arguments = {url + "/p"};
    if (text == 0) options.arguments.push_back("-j");
    options.environment = {{"LC_ALL", "C.UTF-8"}};
    runs[text] = runProcess(vexlorBinary(), options);
    if (text == 0) {
      EXPECT_EQ(elapsedAsPlaceholder(runs[0].standardOutput),
                R"({"index":0,"url":")" + url + R"(/p","final_url":")" + url +
                    R"(/p","redirects":[],"location":null,"status":200,)"
                    R"("status_line":"HTTP/1.1 200 OK",)"
                    R"("content_type":)" +
                    (c.contentType ? jsonString(*c.contentType) : "null") + R"(,"charset":")" +
                    c.charset + R"(","size":)" + std::to_string(c.size) + R"(,"title":)" + c.title +
                    R"(,"images":)" + replaceAll(c.images, "{url}", url) +
                    R"(,"scripts":{"count":0,"items":[]},"embeds":{"count":0,"items":[]},)"
                    R"("applets":{"count":0,"items":[]},"plugins":{"count":0,"items":[]},)"
                    R"("stylesheets":{"count":0,"items":[]},"links":{"count":0,"items":[]},)"
                    R"("forms":{"count":0,"items":[]},)" +
                    resourcesOfImages(c.images, url) + fetchFields(response.size()) +
                    R"("error":null})"
                    "\n");
      EXPECT_EQ(runs[0].standardError, "");
      EXPECT_EQ(runs[0].exitCode, 0);
    }
  }
  EXPECT_EQ(lineAfter(runs[1].standardOutput, "  Buffer Size:\t"),
            std::to_string(c.textSize) + " bytes");
  EXPECT_EQ(lineAfter(runs[1].standardOutput, "__ Doc <title> _____\r\n"), c.textTitle);
  EXPECT_EQ(reportSchemaProblems(runs[0].standardOutput, &runs[1].standardOutput), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonDecodingEndToEnd, ::testing::ValuesIn(decodingCases()),
                         [](const ::testing::TestParamInfo<DecodingCase>& info) {
                           return testNameOf(info.param.name);
                         });

}  // namespace
}  // namespace vexlor::testing
