#include "support/html5lib_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexlor::testing {

std::string html5libDirectory() { return VEXLOR_SOURCE_DIR "/tests/data/html5lib-tests"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  // An empty file only sets the fail state of `out`, which is not checked, so the result is an
  // empty string.
  out << in.rdbuf();
  return out.str();
}

std::vector<TreeConstructionCase> readTreeConstructionFile(const std::string& path) {
  const std::string text = readFile(path);
  // "/a/tests-ex.dat" becomes "tests_ex". Without a slash, npos + 1 wraps to 0 and the whole path
  // is taken.
  std::string stem = path.substr(path.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find_last_of('.'));
  for (char& c : stem) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  std::vector<TreeConstructionCase> cases;
  enum class Section { None, Data, Errors, Fragment, Document } section = Section::None;
  std::vector<std::string> data_lines;
  // Completes the latest case. Its end is known only at the next "#data" or at the end of the
  // text, so it runs at both; at the first "#data" there is no case yet.
  auto finish = [&] {
    if (cases.empty()) return;
    TreeConstructionCase& c = cases.back();
    // The data ends before the newline of its last line.
    for (size_t i = 0; i < data_lines.size(); ++i) {
      // Newlines go between lines only: "a" and "b" give "a\nb", and one empty line gives empty
      // data.
      if (i) c.data += '\n';
      c.data += data_lines[i];
    }
    data_lines.clear();
    // Blank lines separate cases; they are not part of the expected dump.
    while (c.document.size() >= 2 && c.document.ends_with("\n\n")) c.document.pop_back();
    // The loop above leaves one final newline, so a dump of blank lines alone comes down to "\n"
    // and counts as empty.
    if (c.document == "\n") c.document.clear();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // For a last line without a newline this is one past the size, which ends the loop.
    start = end + 1;
    if (line == "#data") {
      finish();
      cases.emplace_back();
      // The new case is already counted, so numbering starts at 1, as in "tests1_1".
      cases.back().name = stem + "_" + std::to_string(cases.size());
      section = Section::Data;
      continue;
    }
    // Inside the data, a heading such as "#document" is input text and must be kept; only a line
    // that starts with "#errors" gets as far as the heading checks.
    if (section != Section::Data || line.starts_with("#errors")) {
      if (line == "#errors" || line == "#new-errors") {
        section = Section::Errors;
        continue;
      }
      if (line == "#document-fragment") {
        section = Section::Fragment;
        cases.back().fragment = true;
        continue;
      }
      if (line == "#script-on") {
        cases.back().scripting_only = true;
        continue;
      }
      if (line == "#script-off") continue;
      if (line == "#document") {
        section = Section::Document;
        continue;
      }
    }
    switch (section) {
      case Section::Data:
        data_lines.push_back(line);
        break;
      case Section::Document:
        cases.back().document += line + "\n";
        break;
      // Error lines and the fragment's context line are dropped; of a fragment only the flag is
      // kept.
      default:
        break;
    }
  }
  finish();
  return cases;
}

// Keys and values are matched by index. The first of duplicate keys wins, and the pointer is good
// only as long as this object's values stay in place.
const JsonValue* JsonValue::member(std::u16string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

namespace {

// Each reading step starts at i_ and leaves it just past what it consumed. The text is held by
// reference and must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  JsonValue document() {
    JsonValue v = value();
    space();
    if (i_ != s_.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(i_));
  }
  void space() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) {
      ++i_;
    }
  }
  // Moves past `c` only on a match, so callers can use it to probe for optional tokens.
  bool take(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  JsonValue value() {
    space();
    if (i_ >= s_.size()) fail("unexpected end");
    JsonValue v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = JsonValue::Kind::Object;
      // The empty object is handled before the loop because the loop demands a member on each
      // pass, also after a comma; a trailing comma therefore throws.
      if (take('}')) return v;
      do {
        space();
        std::u16string key = string();
        if (!take(':')) fail("expected ':'");
        v.keys.push_back(std::move(key));
        v.values.push_back(value());
      } while (take(','));
      if (!take('}')) fail("expected '}'");
    } else if (c == '[') {
      ++i_;
      v.kind = JsonValue::Kind::Array;
      if (take(']')) return v;
      do {
        v.items.push_back(value());
      } while (take(','));
      if (!take(']')) fail("expected ']'");
    } else if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.string = string();
    } else if (s_.compare(i_, 4, "true") == 0) {
      i_ += 4;
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
    } else if (s_.compare(i_, 5, "false") == 0) {
      i_ += 5;
      v.kind = JsonValue::Kind::Bool;
    } else if (s_.compare(i_, 4, "null") == 0) {
      // A null keeps the kind that a new JsonValue starts with.
      i_ += 4;
    } else {
      size_t used = 0;
      v.kind = JsonValue::Kind::Number;
      // stod reports how much it used: for "12,3" that is 2, which leaves i_ at the comma. The
      // limit of 32 characters avoids copying the rest of the text for each number.
      v.number = std::stod(s_.substr(i_, 32), &used);
      i_ += used;
    }
    return v;
  }
  std::u16string string() {
    if (i_ >= s_.size() || s_[i_] != '"') fail("expected string");
    ++i_;
    std::u16string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '\\') {
        const char e = s_[i_ + 1];
        i_ += 2;
        switch (e) {
          case 'n':
            out.push_back(u'\n');
            break;
          case 't':
            out.push_back(u'\t');
            break;
          case 'r':
            out.push_back(u'\r');
            break;
          case 'b':
            out.push_back(u'\b');
            break;
          case 'f':
            out.push_back(u'\f');
            break;
          case 'u':
            // One escape is one UTF-16 unit, so a surrogate pair arrives as two escapes and a lone
            // surrogate is kept as it is.
            out.push_back(static_cast<char16_t>(std::stoul(s_.substr(i_, 4), nullptr, 16)));
            i_ += 4;
            break;
          default:
            out.push_back(static_cast<char16_t>(e));
            break;
        }
        continue;
      }
      // UTF-8 to UTF-16.
      char32_t cp;
      int extra;
      // The lead byte gives the top bits and the number of bytes that follow, six bits each. E2 82
      // AC starts with 2, then gives 0x82, then 0x20AC. The text must be valid UTF-8.
      if (c < 0x80) {
        cp = c;
        extra = 0;
      } else if (c >= 0xF0) {
        cp = c & 0x07;
        extra = 3;
      } else if (c >= 0xE0) {
        cp = c & 0x0F;
        extra = 2;
      } else {
        cp = c & 0x1F;
        extra = 1;
      }
      ++i_;
      for (int k = 0; k < extra; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s_[i_++]) & 0x3F);
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and so gives D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(cp));
      }
    }
    // The loop also stops at the end of the text, where there is no closing quote to step over.
    if (i_ >= s_.size()) fail("unterminated string");
    ++i_;
    return out;
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

JsonValue parseJson(const std::string& text) { return JsonReader(text).document(); }

std::u16string unescapeDoubleEscaped(const std::u16string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // All four digits must be present: at i = 0 a text of 6 units just fits, and a shorter tail is
    // copied unchanged.
    if (s[i] == u'\\' && i + 5 < s.size() + 0 && s[i + 1] == u'u') {
      std::string hex(s.begin() + i + 2, s.begin() + i + 6);
      out.push_back(static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
      i += 5;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const std::map<std::string, std::string>& expectedFailures() {
  static const std::map<std::string, std::string> list = [] {
    std::map<std::string, std::string> m;
    std::istringstream in(
        readFile(VEXLOR_SOURCE_DIR "/tests/conformance/html5lib_expected_failures.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t space = line.find(' ');
      m[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return m;
  }();
  return list;
}

}  // namespace vexlor::testing
