// Readers for html5lib's conformance data: the tree-construction .dat files and the tokenizer
// .test files (JSON), from the copy of the data kept under tests/data/.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexlor::testing {

// Where the conformance data lives.
std::string html5libDirectory();

struct TreeConstructionCase {
  std::string name;      // "<file>_<case number from 1>", usable as a test name
  std::string data;      // the page, UTF-8
  std::string document;  // the expected dump, lines ending in "\n"
  bool fragment = false;
  bool scripting_only = false;  // marked #script-on
};

std::vector<TreeConstructionCase> readTreeConstructionFile(const std::string& path);

// Test names say which case; printing the whole case for each of thousands of tests is slow.
inline void PrintTo(const TreeConstructionCase& c, std::ostream* out) { *out << c.name; }

// A JSON value; strings are kept as UTF-16, as JSON escapes name UTF-16 code units.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::u16string string;
  std::vector<JsonValue> items;      // arrays
  std::vector<std::u16string> keys;  // objects, in order, with their values
  std::vector<JsonValue> values;

  const JsonValue* member(std::u16string_view key) const;
};

// Throws std::runtime_error on malformed text.
JsonValue parseJson(const std::string& text);

// Replaces each "\uHHHH" in `s` by that code unit (the doubleEscaped convention).
std::u16string unescapeDoubleEscaped(const std::u16string& s);

std::string readFile(const std::string& path);

// The reasons for cases known not to pass, keyed by case name, from
// tests/conformance/html5lib_expected_failures.txt.
const std::map<std::string, std::string>& expectedFailures();

}  // namespace vexlor::testing
