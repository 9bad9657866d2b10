/*
 * Checks resolveUrl and parseHost against tables of expected results. loadCases reads the shared
 * case file, with CaseLineReader taking one line at a time, and two tests use those cases: one
 * compares with the expected href, the other with what a Node script prints for the same inputs.
 * The remaining tables are written out here and cover invalid bytes, broken bases, kinds of host
 * and very long inputs.
 */
#include "report/url_resolution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "report/url_host.h"
#include "support/process_runner.h"

namespace vexlor {
namespace {

// One line of tests/data/url/resolution_cases.jsonl.
struct ResolutionCase {
  std::string input;
  std::string base;
  // No value means that the input must fail to resolve.
  std::optional<std::string> href;
  int line = 0;
};

// The case file is JSON Lines of flat objects whose values are strings or null; this reader
// takes exactly that (with \u escapes, surrogate pairs and unpaired surrogates as U+FFFD, as
// a JavaScript string turns into UTF-8).
class CaseLineReader {
 public:
  // Keeps only a view, so the line must outlive the reader; the strings that object() returns are
  // copies of their own.
  explicit CaseLineReader(std::string_view text) : text_(text) {}

  // An empty map means that no field has been read yet, so a comma is required before every field
  // but the first. A trailing comma throws: after it, value() wants a quote and meets the brace.
  std::map<std::string, std::optional<std::string>> object() {
    std::map<std::string, std::optional<std::string>> fields;
    expect('{');
    while (peek() != '}') {
      if (!fields.empty()) expect(',');
      std::string name = *value();
      expect(':');
      fields[name] = value();
    }
    expect('}');
    return fields;
  }

 private:
  // Moves past spaces but does not consume the character it returns, so callers can look at it
  // again. Running out of text throws, which lets the loops here use it without an end check.
  char peek() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.size()) throw std::runtime_error("case line ends early");
    return text_[pos_];
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("case line lacks '") + c + "'");
    ++pos_;
  }
  unsigned hex4() {
    if (pos_ + 4 > text_.size()) throw std::runtime_error("short \\u escape");
    unsigned value = std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
    pos_ += 4;
    return value;
  }
  std::optional<std::string> value() {
    // A string must open with a quote, so an n here can only begin null.
    if (peek() == 'n') {
      if (text_.substr(pos_, 4) != "null") throw std::runtime_error("bad literal");
      pos_ += 4;
      return std::nullopt;
    }
    expect('"');
    std::u16string text;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] != '\\') {
        // Plain UTF-8 runs up to the next escape or quote.
        size_t end = text_.find_first_of("\\\"", pos_);
        // If neither a quote nor a backslash follows, end is npos: the rest of the line is taken,
        // the loop stops, and the closing expect throws because the string was never ended.
        text += utf8ToUtf16(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      char escape = text_[pos_ + 1];
      pos_ += 2;
      switch (escape) {
        case 'b':
          text += u'\b';
          break;
        case 'f':
          text += u'\f';
          break;
        case 'n':
          text += u'\n';
          break;
        case 'r':
          text += u'\r';
          break;
        case 't':
          text += u'\t';
          break;
        case 'u':
          text += static_cast<char16_t>(hex4());
          break;
        // The quote, the backslash and the slash stand for themselves after a backslash.
        default:
          text += static_cast<char16_t>(escape);
          break;
      }
    }
    expect('"');
    return utf16ToUtf8(text);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// A file that cannot be opened gives an empty list rather than an error, so a caller must check
// for that itself.
std::vector<ResolutionCase> loadCases() {
  std::ifstream file(VEXLOR_SOURCE_DIR "/tests/data/url/resolution_cases.jsonl");
  std::vector<ResolutionCase> cases;
  std::string line;
  // The number also advances on blank lines, which are skipped, so it matches the line an editor
  // shows.
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty()) continue;
    auto fields = CaseLineReader(line).object();
    // A missing field throws, and so does a null input or base. Only href may be null, and it is
    // passed on as it is.
    cases.push_back(
        {fields.at("input").value(), fields.at("base").value(), fields.at("href"), number});
  }
  return cases;
}

// Writes two digits for each byte, so a newline becomes 0a and a space 20, and neither can be
// taken for a separator in the lines sent to Node.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: where char is signed, C3 would be negative and its shifted value
  // would index before the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::optional<std::string> findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + program;
    // An empty PATH entry is passed over, since its candidate would be /node in the root folder.
    // The first executable match wins.
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

TEST(UrlResolutionTable, EveryCaseResolvesToItsExpectedHref) {
  std::vector<ResolutionCase> cases = loadCases();
  ASSERT_FALSE(cases.empty()) << "the case file was not read";
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE("resolution_cases.jsonl line " + std::to_string(c.line) + ": " + c.input +
                 " against " + c.base);
    EXPECT_EQ(resolveUrl(c.input, c.base), c.href);
  }
}

TEST(UrlResolutionTable, NodeUrlGivesTheSameOnEveryCase) {
  std::optional<std::string> node = findOnPath("node");
  if (!node) GTEST_SKIP() << "node is not installed: the second opinion is not available";
  std::vector<ResolutionCase> cases = loadCases();
  testing::ProcessOptions options;
  // The script gets one line per case, the input and base in hex with a space between, and its
  // output is matched to the cases by order alone.
  options.arguments = {VEXLOR_SOURCE_DIR "/tools/url_resolve_node.mjs"};
  for (const ResolutionCase& c : cases)
    options.standardInput += hex(c.input) + " " + hex(c.base) + "\n";
  testing::ProcessResult result = testing::runProcess(*node, options);
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  std::istringstream lines(result.standardOutput);
  for (const ResolutionCase& c : cases) {
    std::string nodeHref;
    ASSERT_TRUE(std::getline(lines, nodeHref)) << "node gave fewer lines than cases";
    SCOPED_TRACE("resolution_cases.jsonl line " + std::to_string(c.line) + ": " + c.input +
                 " against " + c.base);
    // The script's line for a failed resolution is expected to be "!", which no href can equal
    // because an href begins with a scheme.
    EXPECT_EQ(resolveUrl(c.input, c.base).value_or("!"), nodeHref);
  }
}

// The contract beyond the standard's own cases: how bytes that are not UTF-8 are read, and what
// an empty or broken base means.
struct ContractCase {
  const char* input;
  const char* base;
  std::optional<std::string> href;
};

TEST(UrlResolution, ReadsInvalidUtf8AsReplacementAndBrokenBasesAsNone) {
  const ContractCase cases[] = {
      {"http://x/a\xFF"
       "b",
       "", "http://x/a%EF%BF%BDb"},
      {"?\xC3", "http://x/", "http://x/?%EF%BF%BD"},
      {"#\xED\xA0\x80", "http://x/", "http://x/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://\xFF.com/", "", std::nullopt},  // U+FFFD is no part of any domain
      {"a.png", "", std::nullopt},
      {"a.png", "not a base", std::nullopt},
      {"#f", "http://[bad/", std::nullopt},
      {"HTTP://EXAMPLE.COM:80/A", "http://[bad/", "http://example.com/A"},
      {"//cdn.example/a.js", "https://page.example/x", "https://cdn.example/a.js"},
      {"\x01\x02 //cdn.example/a.js \x1F", "http://page.example/x", "http://cdn.example/a.js"},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + c.base);
    EXPECT_EQ(resolveUrl(c.input, c.base), c.href);
  }
}

struct HostCase {
  const char* input;
  // Chooses the reading: A%2Fb is kept as it stands when opaque, while a%2Fb otherwise decodes to
  // a slash, which no domain may hold.
  bool isOpaque;
  std::optional<std::string> host;
};

TEST(UrlHost, ParsesEachKindOfHost) {
  // The last number of an IPv4 address fills the bytes that are left: in 0300.0250.1 the octal
  // parts give 192 and 168, and 1 becomes 0.1. 4294967296 is 2 to the 32nd, one more than an
  // address can hold. In the mapped address, 10.0 makes the piece a00 and 0.1 the piece 1.
  const HostCase cases[] = {
      {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},  // the first longest zero run
      {"[1:0:0:2:3:0:0:4]", false, "[1::2:3:0:0:4]"},
      {"[1:0:2:3:4:5:6:7]", false, "[1:0:2:3:4:5:6:7]"},  // one zero piece stays
      {"[::]", false, "[::]"},
      {"[::ffff:10.0.0.1]", false, "[::ffff:a00:1]"},
      {"[::1", false, std::nullopt},
      {"0x7F.1", false, "127.0.0.1"},
      {"0300.0250.1", false, "192.168.0.1"},
      {"1.2.3.4.", false, "1.2.3.4"},
      {"4294967296", false, std::nullopt},
      {"foo.0x", false, std::nullopt},  // ends in a number, yet no address
      {"foo.0x1g", false, "foo.0x1g"},
      {"EXAMPLE.com", false, "example.com"},
      {"b%C3%BCcher.de", false, "xn--bcher-kva.de"},
      {"a%2Fb", false, std::nullopt},
      {"xn--BCHER-KVA.de", false, "xn--bcher-kva.de"},
      {"", false, std::nullopt},
      {"A%2Fb", true, "A%2Fb"},
      {"a b", true, std::nullopt},
      {"\xC3\xBC", true, "%C3%BC"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parseHost(c.input, c.isOpaque), c.host);
  }
}

// Inputs a hostile page can write: each is read in one pass (no recursion, no repeated erasing
// of the front of a long string), so these complete at once; a quadratic step would take minutes.
TEST(UrlResolution, ResolvesLongHostileInputs) {
  const size_t n = 200000;
  std::string dots;
  for (size_t i = 0; i < n; ++i) dots += "../";
  std::string ats = "http://";
  for (size_t i = 0; i < n; ++i) ats += "a@";
  std::string atsHref = "http://a";
  for (size_t i = 1; i < n; ++i) atsHref += "%40a";
  struct LongCase {
    std::string input;
    std::string base;
    std::optional<std::string> href;
  };
  // The port's leading zeros must not count as overflow, whereas the long run of ones is a number
  // too large for an address. The run of @ leaves no host after the last one, so it fails.
  const LongCase cases[] = {
      {(dots + "x"), "http://h/a/b/c", "http://h/x"},
      {(std::string(n, ' ') + "x" + std::string(n, '\t')), "http://h/", "http://h/x"},
      {("http://h" + std::string(n, '@') + "/"), "", std::nullopt},
      {(ats + "h/"), "", atsHref + "@h/"},
      {("http://h:" + std::string(n, '0') + "8/"), "", "http://h:8/"},
      {("http://[" + std::string(n, ':') + "]/"), "", std::nullopt},
      {("http://" + std::string(n, '1') + "/"), "", std::nullopt},
      {("http://" + std::string(n, '.') + "/"), "", "http://" + std::string(n, '.') + "/"},
  };
  for (const LongCase& c : cases) {
    std::optional<std::string> href = resolveUrl(c.input, c.base);
    // Compared without printing: the values are hundreds of kilobytes.
    EXPECT_TRUE(href == c.href) << "input of " << c.input.size() << " bytes starting "
                                << c.input.substr(0, 12);
  }
}

}  // namespace
}  // namespace vexlor
