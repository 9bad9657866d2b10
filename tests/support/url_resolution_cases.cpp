/*
 * Turns the JSON Lines file into ResolutionCase values, one for each non-empty line.
 * loadResolutionCases() gives every such line to a fresh CaseLineReader, whose object() walks it
 * once from left to right with a single position. A syntax error the reader meets, or a missing
 * field, throws out of the whole load instead of skipping the line.
 */
#include "support/url_resolution_cases.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "base/text.h"

namespace vexlor::testing {
namespace {

// The case file is JSON Lines of flat objects whose values are strings or null; this reader
// takes exactly that (with \u escapes, surrogate pairs and unpaired surrogates as U+FFFD, as
// a JavaScript string turns into UTF-8).
class CaseLineReader {
 public:
  explicit CaseLineReader(std::string_view text) : text_(text) {}

  std::map<std::string, std::optional<std::string>> object() {
    std::map<std::string, std::optional<std::string>> fields;
    expect('{');
    while (peek() != '}') {
      // A comma is due before every field but the first; after a trailing one, value() meets '}'
      // and throws.
      if (!fields.empty()) expect(',');
      std::string name = *value();
      expect(':');
      fields[name] = value();
    }
    expect('}');
    return fields;
  }

 private:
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
        // Without a closing quote `end` is npos: substr takes the rest, the loop ends, and the
        // expect() after it throws.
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
        default:
          text += static_cast<char16_t>(escape);
          break;
      }
    }
    expect('"');
    return utf16ToUtf8(text);
  }

  // A view, not a copy: the line must outlive the reader.
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<ResolutionCase> loadResolutionCases() {
  std::ifstream file(VEXLOR_SOURCE_DIR "/tests/data/url/resolution_cases.jsonl");
  std::vector<ResolutionCase> cases;
  std::string line;
  // `number` advances on empty lines too, so it matches the place in the file: a case after one
  // leading blank line gets 2.
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty()) continue;
    auto fields = CaseLineReader(line).object();
    // `input` and `base` must be present and not null; `href` must be present but may be null.
    cases.push_back(
        {fields.at("input").value(), fields.at("base").value(), fields.at("href"), number});
  }
  return cases;
}

}  // namespace vexlor::testing
