// The JSON writer: exact escapes of every kind of character, and the punctuation of nested
// objects and arrays.
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/pod_vector.h"
#include "base/text.h"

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
  // The same text as UTF-8 (an unpaired surrogate made U+FFFD), into either kind of buffer,
  // and the size counted without writing.
  const std::string utf8 = utf16ToUtf8(GetParam().text);
  std::string fromUtf8;
  appendJsonUtf8String(fromUtf8, utf8);
  EXPECT_EQ(fromUtf8, GetParam().expected);
  ByteBuffer buffer;
  appendJsonUtf8String(buffer, utf8);
  EXPECT_EQ(buffer.view(), GetParam().expected);
  EXPECT_EQ(jsonUtf8StringSize(utf8), GetParam().expected.size());
}

// The UTF-8 writer reads sixteen bytes at a time, a short text in two overlapping halves: every
// kind of escaped character at every place of texts from 0 to 40 bytes, beside plain
// multi-byte characters whose lead bytes are those of escaped ones, is written as the UTF-16
// writer writes it.
TEST(JsonUtf8String, EscapesAtEveryPlaceOfShortAndLongTexts) {
  const std::u16string specials[] = {u"\"",     u"\\",     u"\n",     u"\x01",
                                     u"\u0085", u"\u2028", u"\u2029", u"\u00a0",
                                     u"\u2030", u"\u00e9", u"\u20ac"};
  for (size_t length = 0; length <= 40; ++length) {
    for (const std::u16string& special : specials) {
      for (size_t at = 0; at <= length; ++at) {
        std::u16string text(length, u'a');
        text.insert(at, special);
        std::string expected;
        appendJsonString(expected, text);
        const std::string utf8 = utf16ToUtf8(text);
        ByteBuffer written;
        appendJsonUtf8String(written, utf8);
        ASSERT_EQ(written.view(), expected) << length << " " << at;
        ASSERT_EQ(jsonUtf8StringSize(utf8), expected.size()) << length << " " << at;
      }
    }
  }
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
  ByteBuffer line;
  line.append("x", 1);  // written after what the buffer holds
  JsonWriter json(line);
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
  EXPECT_EQ(json.text().view(), R"(x{"a":-1,"b":[{"c":null},[],"d"],"e":null,"f":"g"})");
}

}  // namespace
}  // namespace vexlor
