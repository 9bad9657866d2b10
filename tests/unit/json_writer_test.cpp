// The JSON writer: exact escapes of every kind of character, and the punctuation of nested
// objects and arrays.
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlor {
namespace {

struct EscapeCase {
  const char* name;
  std::u16string text;
  std::string expected;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class JsonStringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscapes, WritesExactly) {
  std::string out;
  appendJsonString(out, GetParam().text);
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringEscapes,
    ::testing::Values(
        EscapeCase{"Empty", u"", "\"\""},
        EscapeCase{"QuoteAndBackslash", u"a\"b\\c/", "\"a\\\"b\\\\c/\""},
        EscapeCase{"ShortEscapes", u"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        EscapeCase{"OtherC0AsUnicodeEscapes", std::u16string(u"\x00\x01\x1b\x1f", 4),
                   "\"\\u0000\\u0001\\u001b\\u001f\""},
        EscapeCase{"DelIsNoControlOfC0OrC1", u"\x7f", "\"\x7f\""},
        EscapeCase{"C1AsUnicodeEscapes", u"\u0080\u0085\u009b\u009f",
                   "\"\\u0080\\u0085\\u009b\\u009f\""},
        EscapeCase{"LineAndParagraphSeparators", u"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
        EscapeCase{"NonAsciiAsUtf8", u"\u00a0\u00e9\u20ac\ufffd",
                   "\"\xc2\xa0\xc3\xa9\xe2\x82\xac\xef\xbf\xbd\""},
        EscapeCase{"SurrogatePairAsOneCharacter", u"\U0001F600", "\"\xf0\x9f\x98\x80\""},
        EscapeCase{"UnpairedHighSurrogate", std::u16string{char16_t(0xD83D), u'x'},
                   "\"\xef\xbf\xbdx\""},
        EscapeCase{"UnpairedLowSurrogate", std::u16string{u'x', char16_t(0xDE00)},
                   "\"x\xef\xbf\xbd\""},
        EscapeCase{"HighSurrogateAtTheEnd", std::u16string(1, char16_t(0xDBFF)),
                   "\"\xef\xbf\xbd\""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(JsonWriter, SeparatesMembersAndElementsAtEveryDepth) {
  JsonWriter json;
  json.beginObject();
  json.key("a");
  json.number(-1);
  json.key("b");
  json.beginArray();
  json.beginObject();
  json.key("c");
  json.null();
  json.endObject();
  json.beginArray();
  json.endArray();
  json.string(u"d");
  json.endArray();
  json.key("e");
  json.optionalString(std::nullopt);
  json.key("f");
  json.optionalString(u"g");
  json.endObject();
  EXPECT_EQ(json.text(), R"({"a":-1,"b":[{"c":null},[],"d"],"e":null,"f":"g"})");
}

}  // namespace
}  // namespace vexlor
