// html5lib tokenizer conformance: every case of every tokenizer file gives the expected tokens
// from each of its initial states. One test per file and case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/text.h"
#include "html/parser.h"
#include "html/tokenizer.h"
#include "support/html5lib_data.h"

namespace vexlor::testing {
namespace {

using Field = std::optional<std::u16string>;  // nullopt stands for JSON null
using TokenRecord = std::vector<Field>;

struct TokenizerCase {
  std::string name;
  // The case's JSON object, found by a quick scan; parsed only by the test that runs it (ctest
  // runs each test in its own process).
  std::shared_ptr<const std::string> file;
  // Offsets into `file`, with `end` one past the closing brace. All cases of a file share its one
  // text.
  size_t begin = 0, end = 0;
  bool xml_violation = false;
};

// Test names say which case; printing the whole case for each of thousands of tests is slow.
void PrintTo(const TokenizerCase& c, std::ostream* out) { *out << c.name; }

// The [begin, end) ranges of the objects in the file's one top-level array of tests.
std::vector<std::pair<size_t, size_t>> testObjects(const std::string& text) {
  // Starts at the first "[", so the object around the array is not counted: the array is depth 1,
  // each test depth 2, and whatever a test holds is deeper. In {"tests":[{"a":[1]},{}]} this finds
  // {"a":[1]} and {}. A text without "[" gives no ranges.
  std::vector<std::pair<size_t, size_t>> objects;
  size_t i = text.find('[');
  int depth = 0;
  bool in_string = false;
  size_t start = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. Brackets inside strings
      // must not change the depth.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth == 2 && c == '{') start = i;
    } else if (c == '}' || c == ']') {
      // Tests the depth before the bracket closes, so a value of 2 means that a whole test ends
      // here.
      if (depth-- == 2 && c == '}') objects.emplace_back(start, i + 1);
      if (depth == 0) break;
    }
  }
  return objects;
}

std::vector<TokenizerCase> allCases() {
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(html5libDirectory() + "/tokenizer")) {
    if (entry.path().extension() == ".test") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<TokenizerCase> cases;
  for (const std::string& file : files) {
    const auto text = std::make_shared<const std::string>(readFile(file));
    const std::string stem = std::filesystem::path(file).stem().string();
    const bool xml = text->find("\"xmlViolationTests\"") != std::string::npos;
    const auto objects = testObjects(*text);
    for (size_t i = 0; i < objects.size(); ++i) {
      // The name is the file's stem and a number from 1. GoogleTest allows only letters, digits
      // and underscores in such names, so the stem has to keep to these.
      cases.push_back(
          {stem + "_" + std::to_string(i + 1), text, objects[i].first, objects[i].second, xml});
    }
  }
  return cases;
}

// Records tokens in the data files' form, joining adjacent character tokens.
class Recorder : public html::TokenSink {
 public:
  // Only a reference is kept, and the text of each token is looked up through it, so the tree must
  // outlive the recorder.
  explicit Recorder(html::Tree& tree) : tree_(tree) {}
  std::vector<TokenRecord> tokens;

  void doctype(const html::DoctypeToken& t) override {
    const html::Doctype& d = t.fields;
    // A missing name or identifier is recorded as null, which differs from an empty one. The last
    // field is the opposite of forceQuirks, because the data files say whether the doctype is
    // correct.
    tokens.push_back({u"DOCTYPE", t.hasName ? Field(text(d.name)) : Field(),
                      d.hasPublic ? Field(text(d.publicId)) : Field(),
                      d.hasSystem ? Field(text(d.systemId)) : Field(),
                      t.forceQuirks ? u"false" : u"true"});
  }
  void startTag(html::TagToken& t) override {
    TokenRecord r{u"StartTag", utf8ToUtf16(tree_.tagName(t.tag))};
    std::vector<std::u16string> attrs;
    for (const html::Attribute& a : t.attrs) {
      attrs.push_back(text(a.name) + u"=" + text(a.value));
    }
    // Attributes are compared as a set: expectedTokens sorts its side in the same way, so source
    // order has no effect.
    std::sort(attrs.begin(), attrs.end());
    for (auto& a : attrs) r.push_back(a);
    if (t.selfClosing) r.push_back(u"(self-closing)");
    tokens.push_back(std::move(r));
  }
  void endTag(html::TagToken& t) override {
    tokens.push_back({u"EndTag", utf8ToUtf16(tree_.tagName(t.tag))});
  }
  void comment(html::Str data) override { tokens.push_back({u"Comment", text(data)}); }
  void characters(html::Str s) override {
    // Text may arrive in several pieces, and where it is split is no part of the expected result.
    // A character record has its text in field 1.
    if (!tokens.empty() && tokens.back()[0] == u"Character") {
      *tokens.back()[1] += text(s);
    } else {
      tokens.push_back({u"Character", text(s)});
    }
  }
  void endOfFile() override {}

 private:
  std::u16string text(html::Str s) const { return utf8ToUtf16(tree_.text(s)); }
  html::Tree& tree_;
};

// The "coercing an HTML DOM into an infoset" tweaks that xmlViolation.test expects on top.
std::u16string coerceToInfoset(std::u16string s, bool comment) {
  for (char16_t& c : s) {
    if (c == 0xFFFF || c == 0xFFFE) c = 0xFFFD;
    if (c == u'\f') c = u' ';
  }
  if (comment) {
    // The search resumes at the inserted space, so overlapping pairs are found too: "---" becomes
    // "- --" and then "- - -".
    for (size_t at = s.find(u"--"); at != std::u16string::npos; at = s.find(u"--", at + 1)) {
      s.insert(at + 1, 1, u' ');
    }
  }
  return s;
}

// Builds records of the same layout as Recorder's, so that the two lists can be compared field by
// field. A change to the layout on one side needs the same change on the other.
std::vector<TokenRecord> expectedTokens(const JsonValue& output, bool double_escaped) {
  auto str = [double_escaped](const JsonValue& v) -> Field {
    if (v.kind == JsonValue::Kind::Null) return std::nullopt;
    return double_escaped ? unescapeDoubleEscaped(v.string) : v.string;
  };
  std::vector<TokenRecord> out;
  for (const JsonValue& token : output.items) {
    const std::u16string kind = token.items[0].string;
    TokenRecord r{kind};
    if (kind == u"DOCTYPE") {
      r.push_back(str(token.items[1]));
      r.push_back(str(token.items[2]));
      r.push_back(str(token.items[3]));
      r.push_back(token.items[4].boolean ? u"true" : u"false");
    } else if (kind == u"StartTag") {
      r.push_back(str(token.items[1]));
      std::vector<std::u16string> attrs;
      const JsonValue& object = token.items[2];
      for (size_t i = 0; i < object.keys.size(); ++i) {
        // The key is wrapped as a JSON string so that it goes through `str` and gets the same
        // unescaping as the values.
        JsonValue name;
        name.kind = JsonValue::Kind::String;
        name.string = object.keys[i];
        attrs.push_back(*str(name) + u"=" + *str(object.values[i]));
      }
      std::sort(attrs.begin(), attrs.end());
      for (auto& a : attrs) r.push_back(a);
      // The fourth item is optional, so its presence is checked before it is read.
      if (token.items.size() > 3 && token.items[3].boolean) r.push_back(u"(self-closing)");
    } else {
      r.push_back(str(token.items[1]));
    }
    // Joined as Recorder joins them; otherwise neighbouring character tokens in the data would not
    // match the single record made there.
    if (kind == u"Character" && !out.empty() && out.back()[0] == u"Character") {
      *out.back()[1] += *r[1];
    } else {
      out.push_back(std::move(r));
    }
  }
  return out;
}

html::Tokenizer::State stateNamed(const std::u16string& name) {
  using State = html::Tokenizer::State;
  if (name == u"PLAINTEXT state") return State::kPlaintext;
  if (name == u"RCDATA state") return State::kRcdata;
  if (name == u"RAWTEXT state") return State::kRawtext;
  if (name == u"Script data state") return State::kScriptData;
  if (name == u"CDATA section state") return State::kCdataSection;
  // "Data state" ends here, and so does any name not listed above.
  return State::kData;
}

std::string printable(const std::vector<TokenRecord>& tokens) {
  std::string out;
  for (const TokenRecord& r : tokens) {
    out += "[";
    for (const Field& f : r) {
      // Null is written without quotes, so it cannot be taken for an empty field, which is written
      // as "".
      if (f) {
        out += '"';
        out += utf16ToUtf8(*f);
        out += "\" ";
      } else {
        out += "null ";
      }
    }
    out += "]\n";
  }
  return out;
}

// Within this namespace the plain name is this fixture; the class under test has to be written
// html::Tokenizer.
class Tokenizer : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(Tokenizer, GivesTheExpectedTokens) {
  const TokenizerCase& param = GetParam();
  const JsonValue test = parseJson(param.file->substr(param.begin, param.end - param.begin));
  struct {
    const JsonValue* test;
    const std::string& name;
    bool xml_violation;
  } c{&test, param.name, param.xml_violation};
  if (auto known = expectedFailures().find(c.name); known != expectedFailures().end()) {
    // Leaves the test at once, so a listed case is reported as skipped and its tokens are not
    // compared.
    GTEST_SKIP() << "listed as not passing: " << known->second;
  }
  const JsonValue* double_escaped = c.test->member(u"doubleEscaped");
  const bool unescape = double_escaped && double_escaped->boolean;
  std::u16string input = c.test->member(u"input")->string;
  // The same flag is passed to expectedTokens, so input and expected tokens are unescaped alike.
  if (unescape) input = unescapeDoubleEscaped(input);
  std::vector<TokenRecord> expected = expectedTokens(*c.test->member(u"output"), unescape);
  // The tokenizer reads UTF-8, in which an unpaired surrogate of the input is U+FFFD; so it is
  // in what the tokens are expected to hold.
  const std::string page = utf16ToUtf8(input);
  for (TokenRecord& r : expected) {
    for (Field& f : r) {
      // The trip through UTF-8 turns a lone D800 into U+FFFD and leaves paired surrogates as they
      // were. Null fields are skipped and stay null.
      if (f) f = utf8ToUtf16(utf16ToUtf8(*f));
    }
  }

  std::vector<std::u16string> states{u"Data state"};
  if (const JsonValue* initial = c.test->member(u"initialStates")) {
    states.clear();
    for (const JsonValue& s : initial->items) states.push_back(s.string);
  }
  // Buffer, tree, recorder and tokenizer are made anew for each state: the tree takes the buffer
  // over, and the recorder's list would otherwise keep the tokens of the state before.
  for (const std::u16string& state : states) {
    // The page as the parser takes it over: preprocessed in place, then owned by the tree.
    ByteBuffer text = bytesOf(page);
    // Preprocessing can shorten the text and returns the new length. The buffer must be cut to it
    // before the tree takes it, or leftover bytes at the end would be read as part of the page.
    text.truncate(html::preprocessInPlace(text.begin(), text.size()));
    html::Tree tree(std::move(text));
    Recorder recorder(tree);
    html::Tokenizer tokenizer(tree, recorder);
    tokenizer.setState(stateNamed(state));
    // In states such as RCDATA an end tag closes the text only when its name is that of the last
    // start tag. A case that begins there has seen no start tag, so the name is given before
    // run(), interned in the tags of the same tree.
    if (const JsonValue* last = c.test->member(u"lastStartTag")) {
      tokenizer.setLastStartTag(tree.tags().intern(utf16ToUtf8(last->string)));
    }
    tokenizer.run();
    if (c.xml_violation) {
      for (TokenRecord& r : recorder.tokens) {
        // Starts at 1 because field 0 is the token's kind. Only the recorded side is adjusted, as
        // the expected tokens of these files already have the changes.
        for (size_t i = 1; i < r.size(); ++i) {
          if (r[i]) r[i] = coerceToInfoset(*r[i], r[0] == u"Comment");
        }
      }
    }
    // Compares the printed forms, so a failure shows both token lists in readable UTF-8.
    EXPECT_EQ(printable(recorder.tokens), printable(expected))
        << "state: " << utf16ToUtf8(state)
        << "\ndescription: " << utf16ToUtf8(c.test->member(u"description")->string);
  }
}

// allCases runs while the tests are being registered, before any of them starts, and therefore
// also in a process that runs just one. That is why it only scans the files and leaves JSON
// parsing to the test body.
INSTANTIATE_TEST_SUITE_P(Html5lib, Tokenizer, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexlor::testing
