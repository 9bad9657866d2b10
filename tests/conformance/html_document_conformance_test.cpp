// The document's title and collections on every whole-document case of the public html5lib
// tree-construction tests (scripting disabled), against what the expected tree of each case
// holds. This checks the counting rules and the parser together on the shapes the HTML5 parsing
// rules single out, whichever parser the document uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "report/page_summary.h"
#include "support/html5lib_data.h"

namespace vexlor {
namespace {

const std::string kTreeTests = testing::html5libDirectory() + "/tree-construction";

struct TreeCase {
  std::string file;
  int number = 0;  // counted from 1 within its file
  std::string data;
  // An entry is one node or one attribute, and its leading spaces are kept because they tell its
  // depth.
  std::vector<std::string> document;  // the dump's lines, without "| "
  bool fragment = false;
  bool scriptOn = false;
};

// Reads line by line, with `section` holding the last heading seen, which decides where a line
// goes. Lines under headings other than "#data" and "#document" are dropped.
std::vector<TreeCase> readCases(const std::string& path) {
  std::vector<TreeCase> cases;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string section;
  const std::string file = std::filesystem::path(path).filename().string();
  while (std::getline(in, line)) {
    if (line == "#data") {
      // The count is taken before the new case is added, so the first case of a file gets number
      // 1.
      cases.push_back({file, static_cast<int>(cases.size()) + 1, "", {}, false, false});
      section = line;
      continue;
    }
    // Lines before the first "#data" belong to no case, and back() on an empty vector is
    // undefined.
    if (cases.empty()) continue;
    TreeCase& c = cases.back();
    if (line == "#errors" || line == "#new-errors" || line == "#document" ||
        line == "#document-fragment" || line == "#script-on" || line == "#script-off") {
      // Each data line is stored with a line break after it, one more than the input has: the
      // lines "<p>" and "x" give "<p>\nx\n", cut here to "<p>\nx". The check on `section` makes
      // this happen only on leaving the data, not at later headings.
      if (section == "#data" && !c.data.empty()) c.data.pop_back();  // its last newline
      section = line;
      if (line == "#document-fragment") c.fragment = true;
      if (line == "#script-on") c.scriptOn = true;
      continue;
    }
    if (section == "#data") {
      c.data += line + "\n";
    } else if (section == "#document") {
      if (line.starts_with("| ")) {
        c.document.push_back(line.substr(2));
      } else if (!c.document.empty() && !line.empty()) {
        c.document.back() += "\n" + line;  // a text or value that holds a line break
      } else if (!c.document.empty() && line.empty()) {
        // A blank line may lie inside a text, so it is kept for now. The loop after the reading
        // removes those at the end.
        c.document.back() += "\n";
      }
    }
  }
  // A blank line ends each case; one that a text or value really ends with cannot be told
  // apart, so trailing line breaks are dropped from the last entry here and in the summary.
  for (TreeCase& c : cases) {
    while (!c.document.empty() && c.document.back().ends_with("\n")) c.document.back().pop_back();
  }
  return cases;
}

// Compares whole tokens without regard to ASCII case: "Alternate StyleSheet" matches,
// "stylesheets" does not.
bool hasStyleSheetToken(const std::string& rel) {
  std::istringstream tokens(rel);  // splits at blanks, tabs and line breaks alike
  std::string token;
  while (tokens >> token) {
    std::string lower;
    // The cast matters for bytes from 0x80 up: where char is signed they are negative, and tolower
    // is undefined for such values.
    for (char ch : token) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "stylesheet") return true;
  }
  return false;
}

struct Summary {
  std::string title;
  std::vector<std::string> images, scripts, embeds, applets;
  int links = 0, forms = 0, sheets = 0;

  // Puts the whole summary in one string, so that a single comparison covers every field and a
  // failure shows both sides in full.
  std::string text() const {
    auto list = [](const std::vector<std::string>& values) {
      std::string out = "[";
      for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
      return out + "]";
    };
    return "title=[" + title + "] images=" + list(images) + " scripts=" + list(scripts) +
           " embeds=" + list(embeds) + " applets=" + list(applets) +
           " links=" + std::to_string(links) + " forms=" + std::to_string(forms) +
           " sheets=" + std::to_string(sheets);
  }
};

// What the expected tree holds, by the same rules as the document.
Summary summarizeDump(const std::vector<std::string>& lines) {
  // The work takes two passes. The first turns the lines into nodes in document order and hands
  // attribute lines to their element; the second counts. Attributes must be complete before
  // counting, since "src", "href" and "rel" decide what is recorded.
  struct Node {
    size_t depth;
    std::string kind;  // "element", "text", "content", "other"
    std::string ns, name, text;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool inTemplate = false;
  };
  std::vector<Node> nodes;
  // Indexes rather than pointers, because `nodes` moves its elements as it grows.
  std::vector<size_t> open;  // indexes of the ancestors of the next node
  for (const std::string& line : lines) {
    // Two spaces make one level: a line that starts with four spaces has depth 2.
    const size_t depth = line.find_first_not_of(' ') / 2;
    const std::string body = line.substr(depth * 2);
    while (!open.empty() && nodes[open.back()].depth >= depth) open.pop_back();
    // An attribute is written one level below its element, just as a child is, so only its form
    // tells them apart: children start with "<" or a quote, or are the word "content" of a
    // template.
    const bool isAttribute = !open.empty() && nodes[open.back()].kind == "element" &&
                             nodes[open.back()].depth + 1 == depth && !body.starts_with("<") &&
                             !body.starts_with("\"") && body != "content";
    if (isAttribute) {
      // For href="x", `equals` is 4 and the size 8, so the value starts at 6 and is 8 - 4 - 3 = 1
      // byte long. The 3 covers the equals sign and both quotes.
      const size_t equals = body.find("=\"");
      nodes[open.back()].attributes.emplace_back(body.substr(0, equals),
                                                 body.substr(equals + 2, body.size() - equals - 3));
      continue;
    }
    Node node{depth, "other", "", "", "", {}, false};
    // One "content" line among the ancestors is enough, so nested elements are marked too. The
    // template element itself is not, as "content" is its child.
    for (size_t index : open) node.inTemplate |= nodes[index].kind == "content";
    if (body == "content") {
      node.kind = "content";
    } else if (body.starts_with("\"")) {
      node.kind = "text";
      node.text = body.substr(1, body.size() - 2);
    } else if (body.starts_with("<") && !body.starts_with("<!") && !body.starts_with("<?")) {
      // Doctypes, comments and processing instructions keep the kind "other" and are never
      // counted.
      node.kind = "element";
      std::string tag = body.substr(1, body.size() - 2);
      // A foreign element carries its namespace before its name: "<svg path>" gives ns "svg" and
      // name "path".
      if (tag.starts_with("svg ") || tag.starts_with("math ")) {
        node.ns = tag.substr(0, tag.find(' '));
        tag = tag.substr(tag.find(' ') + 1);
      }
      node.name = tag;
    }
    nodes.push_back(node);
    open.push_back(nodes.size() - 1);
  }

  Summary summary;
  // Set by the first title even when that one is empty, so a later title cannot take its place.
  bool titleFound = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    if (node.kind != "element" || node.inTemplate) continue;
    // Null means that the attribute is absent, which differs from an empty value: an "a" with
    // href="" still counts as a link.
    auto attribute = [&node](const std::string& name) -> const std::string* {
      for (const auto& [key, value] : node.attributes) {
        if (key == name) return &value;
      }
      return nullptr;
    };
    const std::string* src = attribute("src");
    const std::string srcText = src ? *src : "";
    // This has to come before the next line, which passes over all foreign elements. An SVG style
    // is the one foreign element that counts.
    if (node.ns == "svg" && node.name == "style") ++summary.sheets;
    if (!node.ns.empty()) continue;
    if (node.name == "title" && !titleFound) {
      titleFound = true;
      // The nodes that follow with a greater depth are the title's subtree. Only text directly
      // below the title is joined, not text of deeper elements.
      for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > node.depth; ++j) {
        if (nodes[j].depth == node.depth + 1 && nodes[j].kind == "text")
          summary.title += nodes[j].text;
      }
    }
    if (node.name == "img") summary.images.push_back(srcText);
    if (node.name == "script") summary.scripts.push_back(srcText);
    if (node.name == "embed") summary.embeds.push_back(srcText);
    if (node.name == "applet" || node.name == "object") summary.applets.push_back(srcText);
    if ((node.name == "a" || node.name == "area") && attribute("href")) ++summary.links;
    if (node.name == "form") ++summary.forms;
    if (node.name == "style") ++summary.sheets;
    if (node.name == "link" && attribute("rel") && hasStyleSheetToken(*attribute("rel"))) {
      ++summary.sheets;
    }
  }
  while (summary.title.ends_with("\n")) summary.title.pop_back();
  return summary;
}

// Brings the page's summary to the form of the dump's: trailing line breaks are cut from the
// title, and an absent src becomes an empty string, as in summarizeDump.
Summary summarizeDocument(const PageSummary& page) {
  Summary summary;
  summary.title = page.title;
  while (summary.title.ends_with("\n")) summary.title.pop_back();
  auto srcs = [](const std::vector<AttributeValue>& collection) {
    std::vector<std::string> values;
    for (const AttributeValue& src : collection) values.emplace_back(src.value_or(""));
    return values;
  };
  summary.images = srcs(page.images);
  summary.scripts = srcs(page.scripts);
  summary.embeds = srcs(page.embeds);
  summary.applets = srcs(page.applets);
  summary.links = static_cast<int>(page.linkHrefs.size());
  summary.forms = static_cast<int>(page.formActions.size());
  summary.sheets = static_cast<int>(page.styleSheetHrefs.size());
  return summary;
}

TEST(HtmlDocumentConformanceTest, CollectionsMatchTheExpectedTrees) {
  // Stops with the path in the message, where the directory iterator below would throw.
  ASSERT_TRUE(std::filesystem::is_directory(kTreeTests)) << kTreeTests;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kTreeTests)) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path().string());
  }
  // The order of a directory listing is unspecified; sorting makes runs report in the same order.
  std::sort(files.begin(), files.end());
  int checked = 0;
  for (const std::string& file : files) {
    for (const TreeCase& c : readCases(file)) {
      // These cases expect a tree parsed inside a context element or with scripting on, and
      // summarizePage is given neither.
      if (c.fragment || c.scriptOn) continue;
      const std::string expected = summarizeDump(c.document).text();
      // The case's text as the client would hand it on: valid UTF-8.
      const std::string actual =
          summarizeDocument(summarizePage(bytesOf(utf16ToUtf8(utf8ToUtf16(c.data))))).text();
      EXPECT_EQ(actual, expected) << c.file << " case " << c.number << ":\n" << c.data;
      ++checked;
    }
  }
  // Without this the test would pass when no file or case was found.
  EXPECT_GT(checked, 0) << "no whole-document case was read";
}

}  // namespace
}  // namespace vexlor
