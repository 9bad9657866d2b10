// The JSON report's resources through the built program on loopback: the exact list of a page
// with every element and attribute that loads something, in document order, and the lists of
// the fixture pages (every element, frames, trees the parser rearranges or keeps apart, srcset
// values of every shape) against a second opinion: parse5, the parse-srcset package and node's
// URL (tools/resources_node.mjs; skipped where node or the packages are not installed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

const std::string kFixtures = VEXLOR_SOURCE_DIR "/tests/fixtures/resources/";
// Where scripts/setup installs parse5 and parse-srcset for this check.
const std::string kNodeModules = VEXLOR_SOURCE_DIR "/bench/work/resources";

std::string fixture(const std::string& name) {
  std::ifstream in(kFixtures + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string pageResponse(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + page;
}

// The "resources" member of a line, up to the member after it.
std::string resourcesOf(const std::string& line) {
  const size_t begin = line.find(R"("resources":)");
  const size_t end = line.find(R"(,"elapsed_ms":)", begin);
  if (begin == std::string::npos || end == std::string::npos) return "(no resources in the line)";
  return line.substr(begin, end - begin);
}

struct Row {
  std::string element, attribute, rel, value, url;  // rel empty: none; url "null" for null
};

std::string resourcesMember(const std::vector<Row>& rows) {
  std::string out = R"("resources":{"count":)" + std::to_string(rows.size()) + R"(,"items":[)";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (i > 0) out += ",";
    out += R"({"element":")" + r.element + R"(","attribute":")" + r.attribute + "\"";
    if (!r.rel.empty()) out += R"(,"rel":")" + r.rel + "\"";
    out += R"(,"value":")" + r.value + R"(","url":)" +
           (r.url == "null" ? r.url : "\"" + r.url + "\"") + "}";
  }
  return out + "]}";
}

TEST(ResourcesEndToEnd, ListsEveryElementAndAttributeInDocumentOrder) {
  ScriptedServer server({replyAndClose(pageResponse(fixture("every-element.html"))),
                         replyAndClose(pageResponse(fixture("frames.html")))});
  const std::string url = server.url("");
  ProcessOptions options;
  options.arguments = {"-j", url + "/dir/every"};
  options.standardInput = url + "/dir/frames\n";
  const ProcessResult result = runProcess(vexlorBinary(), options);
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  std::istringstream lines(result.standardOutput);
  std::string every, frames;
  std::getline(lines, every);
  std::getline(lines, frames);
  // The base element's href is /site/; the link with rel=alternate, the link without an href,
  // the inline script, input type=text, the source outside a picture, video or audio and the
  // xlink:href beside an href load nothing.
  const std::string site = url + "/site/";
  const std::vector<Row> everyRows = {
      {"link", "href", "stylesheet", "s.css", site + "s.css"},
      {"link", "href", "ICON", "favicon.ico", site + "favicon.ico"},
      {"link", "href", "preload", "p.woff2", site + "p.woff2"},
      {"link", "href", "modulepreload", "m.js", site + "m.js"},
      {"link", "href", "manifest", "app.webmanifest", site + "app.webmanifest"},
      {"link", "href", "shortcut icon", "fav2.ico", site + "fav2.ico"},
      {"script", "src", "", "a.js", site + "a.js"},
      {"img", "src", "", "i.png", site + "i.png"},
      {"img", "srcset", "", "i1.png", site + "i1.png"},
      {"img", "srcset", "", "i2.png", site + "i2.png"},
      {"source", "srcset", "", "p-small.webp", site + "p-small.webp"},
      {"source", "srcset", "", "p-large.webp", site + "p-large.webp"},
      {"source", "src", "", "p-src.png", site + "p-src.png"},
      {"img", "src", "", "p.png", site + "p.png"},
      {"iframe", "src", "", "frame.html", site + "frame.html"},
      {"video", "src", "", "v.mp4", site + "v.mp4"},
      {"video", "poster", "", "poster.jpg", site + "poster.jpg"},
      {"source", "src", "", "v.webm", site + "v.webm"},
      {"track", "src", "", "subs.vtt", site + "subs.vtt"},
      {"audio", "src", "", "a.mp3", site + "a.mp3"},
      {"source", "src", "", "a.ogg", site + "a.ogg"},
      {"embed", "src", "", "e.swf", site + "e.swf"},
      {"object", "data", "", "o.pdf", site + "o.pdf"},
      {"input", "src", "", "button.png", site + "button.png"},
      {"input", "src", "", "b2.png", site + "b2.png"},
      {"image", "href", "", "svg-img.png", site + "svg-img.png"},
      {"use", "xlink:href", "", "sprite.svg#x", site + "sprite.svg#x"},
      {"image", "href", "", "both.png", site + "both.png"},
  };
  EXPECT_EQ(resourcesOf(every), resourcesMember(everyRows));
  // A frame without a src loads nothing.
  const std::vector<Row> frameRows = {
      {"link", "href", "stylesheet", "/frames.css", url + "/frames.css"},
      {"frame", "src", "", "left.html", url + "/dir/left.html"},
      {"frame", "src", "", "//other.example/right.html", "http://other.example/right.html"},
  };
  EXPECT_EQ(resourcesOf(frames), resourcesMember(frameRows));
}

// The line without its elapsed_ms, the one field that differs from run to run.
std::string withoutElapsed(const std::string& line) {
  const size_t begin = line.find(R"(,"elapsed_ms":)");
  if (begin == std::string::npos) return line;
  const size_t end = line.find(',', begin + 1);
  return line.substr(0, begin) + line.substr(end);
}

// A line whose resources run far past the pieces a long line goes out in, one page at a time,
// is the line that --parallel=2 writes whole: runs of img and script src items broken by a
// srcset, an empty src, an img without one, a value with escapes and one that does not resolve;
// and a page whose bound falls inside the images, so that every resource's url is null.
TEST(ResourcesEndToEnd, ALongLineIsTheSameWrittenInPiecesAsWhole) {
  std::string many = "<!DOCTYPE html><title>many</title>";
  for (int i = 0; i < 10000; ++i) {
    many += "<img src=\"i/" + std::to_string(i) + ".png\">";
    if (i % 1000 == 999) many += "<img src=\"s.png\" srcset=\"a.png 1x, b.png 2x\">";
    if (i == 2500) many += "<img src=\"\"><img alt=none><img src='q&quot;\\.png'>";
    if (i == 4000) many += "<img src=\"http://[x\">";
    if (i % 7 == 0) many += "<script src=\"j/" + std::to_string(i) + ".js\"></script>";
  }
  // A 53 KB base that every url repeats fills the 16 MiB bound after about 310 images.
  std::string longBase = "<base href=\"http://127.0.0.1/" + std::string(53000, 'd') + "/\">";
  for (int i = 0; i < 9000; ++i) longBase += "<img src=x>";
  for (const std::string& page : {many, longBase}) {
    SCOPED_TRACE(page.substr(0, 60));
    std::vector<std::string> lines;
    ScriptedServer server({replyAndClose(pageResponse(page)), replyAndClose(pageResponse(page))});
    for (const char* parallel : {"--parallel=1", "--parallel=2"}) {
      ProcessOptions options;
      options.arguments = {"-j", parallel, server.url("/dir/page.html")};
      const ProcessResult result = runProcess(vexlorBinary(), options);
      ASSERT_EQ(result.exitCode, 0) << result.standardError;
      lines.push_back(result.standardOutput);
    }
    ASSERT_EQ(lines[0].find('\n'), lines[0].size() - 1);
    EXPECT_GT(resourcesOf(lines[0]).size(), size_t{512} << 10);
    for (std::string& line : lines) line = withoutElapsed(line);
    if (lines[0] != lines[1]) {
      size_t at = 0;
      while (at < lines[0].size() && lines[0][at] == lines[1][at]) ++at;
      ADD_FAILURE() << "the two lines differ from byte " << at << ": "
                    << lines[0].substr(at > 40 ? at - 40 : 0, 120) << " against "
                    << lines[1].substr(at > 40 ? at - 40 : 0, 120);
    }
  }
}

TEST(ResourcesEndToEnd, Parse5AndNodeUrlGiveTheSameLists) {
  const std::optional<std::string> node = findOnPath("node");
  if (!node || access((kNodeModules + "/node_modules/parse5").c_str(), R_OK) != 0 ||
      access((kNodeModules + "/node_modules/parse-srcset").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "node, parse5 or parse-srcset is not installed (scripts/setup installs them "
                    "into bench/work/resources): the second opinion is not available";
  }
  const std::vector<std::string> pages = {"every-element.html", "frames.html", "tricky-trees.html",
                                          "srcsets.html"};
  std::vector<ConnectionScript> scripts;
  for (const std::string& page : pages)
    scripts.push_back(replyAndClose(pageResponse(fixture(page))));
  ScriptedServer server(scripts);
  ProcessOptions options;
  options.arguments = {"-j"};
  for (const std::string& page : pages) options.standardInput += server.url("/dir/" + page) + "\n";
  const ProcessResult result = runProcess(vexlorBinary(), options);
  ASSERT_EQ(result.exitCode, 0) << result.standardError;

  char path[] = "/tmp/vexlor-resources-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << result.standardOutput;
  ProcessOptions check;
  check.arguments = {VEXLOR_SOURCE_DIR "/tools/resources_node.mjs", kNodeModules, path};
  for (const std::string& page : pages) check.arguments.push_back(kFixtures + page);
  const ProcessResult checked = runProcess(*node, check);
  std::remove(path);
  EXPECT_EQ(checked.standardOutput + checked.standardError, "");
  EXPECT_EQ(checked.exitCode, 0);
}

}  // namespace
}  // namespace vexlor::testing
